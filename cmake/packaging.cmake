# The packages: `cpack` makes a .deb and a .tar.gz of what this build
# installs. tools/make-packages.sh makes the ones that are published, from a
# static and a shared build together, so that they hold the programs, the
# headers, both forms of the libraries, the pkg-config and CMake files and the
# manual pages, and checks what they hold.
set(CPACK_PACKAGE_NAME quillmarsh)
set(CPACK_PACKAGE_VENDOR Quillmarsh)
set(CPACK_PACKAGE_CONTACT "Quillmarsh developers <quillmarsh@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Decoder, encoder and checker of Quillmarsh arithmetic-coded streams")
set(CPACK_PACKAGE_DESCRIPTION
    "Quillmarsh checks decoders of a small compressed format, a bare binary arithmetic code \
with 8-bit precision. The package holds the Quillmarsh checker and the other programs with \
their manual pages, the decoder and encoder as C++20 libraries and with a C interface \
(quillmarsh.h), static and shared, with pkg-config and CMake files.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# The dependencies come from dpkg-shlibdeps, which reads what the programs
# and libraries need; the package's own shared libraries get a shlibs entry
# so that it knows them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
include(CPack)
