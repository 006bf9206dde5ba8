# pkg-config files for the three libraries, installed beside the CMake
# package: quillmarsh (the C interface), quillmarsh-decoder and
# quillmarsh-encoder (C++20). A shared link needs nothing but the library
# named; a static one (pkg-config --static) also the libraries below it and
# the C++ runtime, which a C program does not bring.
#
# Paths are relative to the .pc file itself, so that the files stay right
# for any prefix given at install time and for an unpacked archive.
set(pkgconfig_dir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(pc_prefix "${CMAKE_INSTALL_PREFIX}")
  set(pc_libdir "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(pc_includedir "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  file(RELATIVE_PATH up "/prefix/${pkgconfig_dir}" "/prefix")
  string(REGEX REPLACE "/$" "" up "${up}")
  set(pc_prefix "\${pcfiledir}/${up}")
  set(pc_libdir "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(pc_includedir "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()

# The C++ runtime: what the C++ compiler links implicitly and the C compiler
# does not (libstdc++ and libm with g++, libc++ with -stdlib=libc++).
set(pc_cxx_runtime "")
foreach(lib IN LISTS CMAKE_CXX_IMPLICIT_LINK_LIBRARIES)
  if(NOT lib IN_LIST CMAKE_C_IMPLICIT_LINK_LIBRARIES AND NOT "-l${lib}" IN_LIST pc_cxx_runtime)
    list(APPEND pc_cxx_runtime "-l${lib}")
  endif()
endforeach()
list(JOIN pc_cxx_runtime " " pc_cxx_runtime)

foreach(name quillmarsh quillmarsh-decoder quillmarsh-encoder)
  configure_file("${CMAKE_CURRENT_LIST_DIR}/pkgconfig/${name}.pc.in"
                 "${PROJECT_BINARY_DIR}/pkgconfig/${name}.pc" @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/pkgconfig/${name}.pc" DESTINATION "${pkgconfig_dir}"
          COMPONENT dev)
endforeach()
