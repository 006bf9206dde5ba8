# Builds the wasm preset's configuration in BINARY_DIR, for a native test
# build's tests of the package and the page.
execute_process(COMMAND ${CMAKE_COMMAND} --preset wasm -B ${BINARY_DIR}
                WORKING_DIRECTORY ${SOURCE_DIR} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} COMMAND_ERROR_IS_FATAL ANY)
