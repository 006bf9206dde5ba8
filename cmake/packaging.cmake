# The packages: `cpack` makes .deb packages and a .tar.gz of what this build
# installs. tools/make-packages.sh makes the ones that are published, from a
# static and a shared build together, and checks what they hold.
#
# The .deb packages are split as Debian splits a library: the shared
# libraries alone in libquillmarsh0 (named for their SONAME), what building
# against them needs in libquillmarsh-dev (headers, static libraries, the
# links to the shared ones, pkg-config and CMake files, the manual pages of
# the C interface), and the programs with their manual pages in quillmarsh.
# Each has the licence as its copyright file and the changelog. The .tar.gz
# holds all of it.
set(CPACK_PACKAGE_NAME quillmarsh)
set(CPACK_PACKAGE_VENDOR Quillmarsh)
set(CPACK_PACKAGE_CONTACT "Quillmarsh developers <quillmarsh@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Decoder, encoder and checker of Quillmarsh arithmetic-coded streams")
set(CPACK_PACKAGE_DESCRIPTION
    "Quillmarsh checks decoders of a small compressed format, a bare binary arithmetic code \
with 8-bit precision.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_STRIP_FILES ON)

set(lib_package libquillmarsh${PROJECT_VERSION_MAJOR})
set(packages lib ${lib_package} dev libquillmarsh-dev programs quillmarsh)
while(packages)
  list(POP_FRONT packages component package)
  install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${package}"
          RENAME copyright COMPONENT ${component})
  install(FILES "${PROJECT_SOURCE_DIR}/CHANGELOG.md"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${package}" COMPONENT ${component})
  string(TOUPPER ${component} c)
  set(CPACK_DEBIAN_${c}_PACKAGE_NAME ${package})
endwhile()

set(CPACK_COMPONENTS_ALL lib dev programs)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_LIB_DESCRIPTION
    "Quillmarsh stream decoder and encoder, shared libraries\n\
The decoder and encoder of Quillmarsh streams, a bare binary arithmetic code with 8-bit \
precision, as C++20 libraries and with a C interface (libquillmarsh). Licence: MIT.")
set(CPACK_COMPONENT_DEV_DESCRIPTION
    "Quillmarsh stream decoder and encoder, development files\n\
Headers (quillmarsh.h, quillmarsh/decoder.h, quillmarsh/encoder.h), static libraries, \
pkg-config and CMake files, and the manual pages of the C interface. Licence: MIT.")
set(CPACK_COMPONENT_PROGRAMS_DESCRIPTION
    "Quillmarsh checker, stream codec and decoder tests\n\
Quillmarsh checks a decoder's output against known-good pairs; quillmarsh-codec makes \
streams from files and decodes them back; quillmarsh-coverage and quillmarsh-test test \
other decoders and encoders. Licence: MIT.")
# Headers and links are for the shared libraries of the same version.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${lib_package} (= ${PROJECT_VERSION})")
# Other dependencies come from dpkg-shlibdeps, which reads what the programs
# and libraries need; the shared libraries get a shlibs entry so that it
# knows them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
include(CPack)
