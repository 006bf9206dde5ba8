# Configures the project as on a machine without GoogleTest (hidden from the
# search): the error must say what to install and how to configure without
# the tests, and configuring that way must work.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DCXX_COMPILER=... -P without_googletest.cmake
file(REMOVE_RECURSE "${WORK_DIR}")

function(configure name result output)
  execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK_DIR}/${name}" -G Ninja
                          "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
                          ${ARGN}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(${result} ${rc} PARENT_SCOPE)
  set(${output} "${out}" PARENT_SCOPE)
endfunction()

configure(tests rc out)
if(rc EQUAL 0)
  message(FATAL_ERROR "configured with the tests but without GoogleTest:\n${out}")
endif()
foreach(advice "apt-get install libgtest-dev" "-DQUILLMARSH_BUILD_TESTS=OFF")
  string(FIND "${out}" "${advice}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the error does not say '${advice}':\n${out}")
  endif()
endforeach()

configure(no-tests rc out -DQUILLMARSH_BUILD_TESTS=OFF)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "-DQUILLMARSH_BUILD_TESTS=OFF did not configure:\n${out}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
