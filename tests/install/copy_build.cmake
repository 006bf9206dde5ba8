# Builds the libraries of the source tree afresh, static or shared, with
# the plain flags of BUILD_TYPE, and installs them into WORK_DIR/prefix: an
# installed package as a user's build makes it, whatever the flags of the
# build that runs the tests. With TESTS=ON the build is configured with its
# tests, though only the libraries are built: what they export must not
# depend on that.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DSHARED=ON|OFF -DBUILD_TYPE=...
#         [-DTESTS=ON] -DC_COMPILER=... -DCXX_COMPILER=... -P copy_build.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK_DIR}")

include("${CMAKE_CURRENT_LIST_DIR}/step.cmake")

if(TESTS)
  set(tests -DQUILLMARSH_BUILD_TESTS=ON -DQUILLMARSH_BUILD_BENCH=OFF)
  set(targets --target quillmarsh_c quillmarsh_decoder quillmarsh_encoder)
else()
  set(tests -DQUILLMARSH_BUILD_TESTS=OFF)
  set(targets "")
endif()
step(${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK_DIR}/build" -G Ninja
     -DCMAKE_BUILD_TYPE=${BUILD_TYPE} "-DCMAKE_C_COMPILER=${C_COMPILER}"
     "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" -DBUILD_SHARED_LIBS=${SHARED} ${tests}
     -DQUILLMARSH_BUILD_PROGRAMS=OFF -DCMAKE_INSTALL_LIBDIR=lib)
step(${CMAKE_COMMAND} --build "${WORK_DIR}/build" ${targets})
step(${CMAKE_COMMAND} --install "${WORK_DIR}/build" --prefix "${WORK_DIR}/prefix")
