# Installs the build tree into a scratch prefix, then configures, builds and
# runs a separate project that finds the package there.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -P check_install.cmake
file(REMOVE_RECURSE "${WORK_DIR}")

function(step)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGV}\n${out}")
  endif()
endfunction()

step(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${WORK_DIR}/prefix")
set(find "-DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix")
if(TOOLCHAIN_FILE)
  # A cross build's consumer is built with the same toolchain, which confines
  # package searches to the target's tree: it is told the package's folder.
  file(GLOB_RECURSE config "${WORK_DIR}/prefix/*/QuillmarshConfig.cmake")
  get_filename_component(config_dir "${config}" DIRECTORY)
  set(find "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE}" "-DQuillmarsh_DIR=${config_dir}")
endif()
step(${CMAKE_COMMAND} -S "${SOURCE_DIR}/tests/install/consumer" -B "${WORK_DIR}/build"
     -G Ninja ${find} "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}")
step(${CMAKE_COMMAND} --build "${WORK_DIR}/build")
step(${CMAKE_COMMAND} --build "${WORK_DIR}/build" --target run)
file(REMOVE_RECURSE "${WORK_DIR}")
