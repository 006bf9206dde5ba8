# Builds the libraries of the source tree afresh, static or shared, with
# the plain flags of BUILD_TYPE, and installs them into WORK_DIR/prefix: an
# installed package as a user's build makes it, whatever the flags of the
# build that runs the tests.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DSHARED=ON|OFF -DBUILD_TYPE=...
#         -DC_COMPILER=... -DCXX_COMPILER=... -P copy_build.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK_DIR}")

include("${CMAKE_CURRENT_LIST_DIR}/step.cmake")

step(${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK_DIR}/build" -G Ninja
     -DCMAKE_BUILD_TYPE=${BUILD_TYPE} "-DCMAKE_C_COMPILER=${C_COMPILER}"
     "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" -DBUILD_SHARED_LIBS=${SHARED}
     -DQUILLMARSH_BUILD_TESTS=OFF -DQUILLMARSH_BUILD_PROGRAMS=OFF -DCMAKE_INSTALL_LIBDIR=lib)
step(${CMAKE_COMMAND} --build "${WORK_DIR}/build")
step(${CMAKE_COMMAND} --install "${WORK_DIR}/build" --prefix "${WORK_DIR}/prefix")
