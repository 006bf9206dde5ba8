# Builds and runs programs that use an installed Quillmarsh as projects
# elsewhere would: a CMake project that finds the package, with a C++ and a C
# program, and, given PKG_CONFIG, the same two programs built with nothing but
# the flags pkg-config gives. LINK says what the prefix holds, static or
# shared libraries; a static link asks pkg-config for --static flags.
#   cmake -DPREFIX=... -DSOURCE_DIR=... -DWORK_DIR=... -DLINK=static|shared
#         -DC_COMPILER=... -DCXX_COMPILER=... [-DC_FLAGS=...] [-DCXX_FLAGS=...]
#         [-DPKG_CONFIG=...] -P check_install.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK_DIR}")

include("${CMAKE_CURRENT_LIST_DIR}/step.cmake")

set(consumer "${SOURCE_DIR}/tests/install/consumer")
step(${CMAKE_COMMAND} -S "${consumer}" -B "${WORK_DIR}/cmake" -G Ninja
     "-DCMAKE_PREFIX_PATH=${PREFIX}" "-DCMAKE_C_COMPILER=${C_COMPILER}"
     "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" "-DCMAKE_C_FLAGS=${C_FLAGS}"
     "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}")
step(${CMAKE_COMMAND} --build "${WORK_DIR}/cmake")
step("${WORK_DIR}/cmake/consumer")
step("${WORK_DIR}/cmake/consumer_c")

if(PKG_CONFIG)
  file(GLOB_RECURSE pc "${PREFIX}/*/quillmarsh.pc")
  if(NOT pc)
    message(FATAL_ERROR "no quillmarsh.pc below ${PREFIX}")
  endif()
  get_filename_component(pc_dir "${pc}" DIRECTORY)
  # Only the prefix's files: nothing installed on the machine may stand in.
  set(ENV{PKG_CONFIG_LIBDIR} "${pc_dir}")
  unset(ENV{PKG_CONFIG_PATH})
  get_filename_component(lib_dir "${pc_dir}" DIRECTORY)
  set(ENV{LD_LIBRARY_PATH} "${lib_dir}")
  set(static_flag "")
  if(LINK STREQUAL "static")
    set(static_flag --static)
  endif()

  foreach(lang c cxx)
    if(lang STREQUAL "c")
      set(package quillmarsh)
      set(compile ${C_COMPILER} -std=c99 -Wall -Wextra -Wpedantic -Werror "${consumer}/consumer.c")
    else()
      set(package quillmarsh-encoder)
      set(compile ${CXX_COMPILER} -std=c++20 -Wall -Wextra -Wpedantic -Werror
                  "${consumer}/consumer.cpp")
    endif()
    execute_process(COMMAND ${PKG_CONFIG} ${static_flag} --cflags --libs ${package}
                    RESULT_VARIABLE rc OUTPUT_VARIABLE flags ERROR_VARIABLE err
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "pkg-config ${static_flag} --cflags --libs ${package} failed:\n${err}")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    step(${compile} ${flags} -o "${WORK_DIR}/pkg-config-${lang}")
    step("${WORK_DIR}/pkg-config-${lang}")
  endforeach()
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
