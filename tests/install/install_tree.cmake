# Installs the build tree that runs the tests into a fresh PREFIX.
#   cmake -DBUILD_DIR=... -DPREFIX=... -P install_tree.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${PREFIX}")
include("${CMAKE_CURRENT_LIST_DIR}/step.cmake")
step(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}")
