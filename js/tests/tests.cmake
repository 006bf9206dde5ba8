# The tests of the package and the page, run by Node (18 or later) and, for
# the page, headless Chromium.

set(quillmarsh_js_dir ${CMAKE_CURRENT_LIST_DIR}/..)

# The programs the tests need, by setting or from PATH: Node, npm, and the
# browser (Debian's chromium), which is never downloaded. The type check of
# the installed package uses tsc (Debian's node-typescript) where it is.
find_program(QUILLMARSH_NODE node)
find_program(QUILLMARSH_NPM npm)
find_program(QUILLMARSH_CHROMIUM NAMES chromium chromium-browser)
find_program(QUILLMARSH_TSC tsc)

function(quillmarsh_js_node_ok out)
  set(${out} OFF PARENT_SCOPE)
  if(QUILLMARSH_NODE AND QUILLMARSH_NPM)
    execute_process(COMMAND ${QUILLMARSH_NODE} -p "process.versions.node.split('.')[0]"
                    OUTPUT_VARIABLE major OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
    if(rc EQUAL 0 AND major GREATER_EQUAL 18)
      set(${out} ON PARENT_SCOPE)
    endif()
  endif()
endfunction()

# quillmarsh_js_tests(PACKAGE DIR TARBALL FILE WEB DIR SMALL_MEMORY DIR
#                     [FIXTURE NAME] [LABELS LABEL...])
function(quillmarsh_js_tests)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "PACKAGE;TARBALL;WEB;SMALL_MEMORY;FIXTURE" "LABELS")
  quillmarsh_js_node_ok(node_ok)
  if(NOT node_ok)
    add_test(NAME js.tests COMMAND ${CMAKE_COMMAND} -E echo
             "skipped: the package's tests need Node 18 or later and npm")
    set_tests_properties(js.tests PROPERTIES SKIP_REGULAR_EXPRESSION "skipped:")
    return()
  endif()
  set(env QUILLMARSH_JS_PACKAGE=${arg_PACKAGE} QUILLMARSH_JS_SMALL_MEMORY=${arg_SMALL_MEMORY}
          QUILLMARSH_JS_TARBALL=${arg_TARBALL} QUILLMARSH_JS_WEB=${arg_WEB}
          QUILLMARSH_NPM=${QUILLMARSH_NPM} QUILLMARSH_CHROMIUM=${QUILLMARSH_CHROMIUM}
          QUILLMARSH_TSC=${QUILLMARSH_TSC})
  add_test(NAME js.package COMMAND ${QUILLMARSH_NODE} --test ${quillmarsh_js_dir}/tests/package.test.mjs)
  add_test(NAME js.install COMMAND ${QUILLMARSH_NODE} --test ${quillmarsh_js_dir}/tests/install.test.mjs)
  # Run as a script, so that it can say it skipped (no browser).
  add_test(NAME js.page COMMAND ${QUILLMARSH_NODE} ${quillmarsh_js_dir}/tests/page.test.mjs)
  set_tests_properties(js.package js.install js.page PROPERTIES ENVIRONMENT "${env}" TIMEOUT 300
                       LABELS "js;${arg_LABELS}")
  set_tests_properties(js.page PROPERTIES SKIP_RETURN_CODE 77)
  if(arg_FIXTURE)
    set_tests_properties(js.package js.install js.page PROPERTIES FIXTURES_REQUIRED ${arg_FIXTURE})
  endif()
endfunction()

# In a native test build: the wasm preset's build in BUILD/wasm, as a test
# the others need. Sanitizers and QUILLMARSH_PORTABLE change nothing of it,
# so only the plain test builds make it.
function(quillmarsh_js_nested_tests)
  if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=" OR QUILLMARSH_PORTABLE)
    return()
  endif()
  find_program(QUILLMARSH_EMCC emcc)
  quillmarsh_js_node_ok(node_ok)
  if(NOT QUILLMARSH_EMCC OR NOT node_ok)
    add_test(NAME js.tests COMMAND ${CMAKE_COMMAND} -E echo
             "skipped: the package's tests need emscripten (emcc), Node 18 or later and npm")
    set_tests_properties(js.tests PROPERTIES SKIP_REGULAR_EXPRESSION "skipped:")
    return()
  endif()
  set(dir ${CMAKE_BINARY_DIR}/wasm)
  add_test(NAME js.build
           COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DBINARY_DIR=${dir}
                   -P ${quillmarsh_js_dir}/tests/nested_build.cmake)
  # It builds the project afresh: "rebuild", as the others that do.
  set_tests_properties(js.build PROPERTIES FIXTURES_SETUP quillmarsh_wasm TIMEOUT 1200
                       LABELS "js;rebuild")
  quillmarsh_js_tests(PACKAGE ${dir}/js/package TARBALL ${dir}/quillmarsh-${PROJECT_VERSION}.tgz
                      WEB ${dir}/web SMALL_MEMORY ${dir}/js/small-memory FIXTURE quillmarsh_wasm
                      LABELS rebuild)
endfunction()
