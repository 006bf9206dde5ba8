# GoogleTest for the tests: the installed package, or built here from its
# sources where QUILLMARSH_GTEST_SOURCE names them. Cross builds take the
# sources (Debian's googletest package installs them in /usr/src/googletest):
# an installed GoogleTest is built for the build machine's processor.
set(QUILLMARSH_GTEST_SOURCE "" CACHE PATH
    "GoogleTest sources to build the tests with, instead of an installed GoogleTest")

if(QUILLMARSH_GTEST_SOURCE)
  if(NOT EXISTS "${QUILLMARSH_GTEST_SOURCE}/CMakeLists.txt")
    message(FATAL_ERROR "QUILLMARSH_GTEST_SOURCE=${QUILLMARSH_GTEST_SOURCE} holds no GoogleTest "
                        "sources (Debian: apt-get install googletest puts them in "
                        "/usr/src/googletest)")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory("${QUILLMARSH_GTEST_SOURCE}" "${PROJECT_BINARY_DIR}/googletest"
                   EXCLUDE_FROM_ALL SYSTEM)
  # Its code is not ours to hold to our warnings.
  set_target_properties(gtest gtest_main PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
  if(NOT TARGET GTest::gtest_main)  # versions before 1.12 name them without the namespace
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
  return()
endif()

find_package(GTest)
if(NOT GTest_FOUND)
  message(FATAL_ERROR
          "GoogleTest, which the tests need, was not found. Either install it (Debian: "
          "apt-get install libgtest-dev), or build it from its sources with "
          "-DQUILLMARSH_GTEST_SOURCE=/usr/src/googletest, or configure without the tests: "
          "-DQUILLMARSH_BUILD_TESTS=OFF")
endif()
