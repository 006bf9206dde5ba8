# The C interface's manual pages pass the linters CI runs on the programs'
# pages, where they are installed: mandoc -Tlint and groff -ww.
#   cmake -DPAGES_DIR=... -P man_pages.cmake
find_program(mandoc mandoc)
find_program(groff groff)
if(NOT mandoc OR NOT groff)
  message("skipped: mandoc or groff missing")
  return()
endif()
file(GLOB pages "${PAGES_DIR}/*.3")
if(NOT pages)
  message(FATAL_ERROR "no pages in ${PAGES_DIR}")
endif()
foreach(page IN LISTS pages)
  execute_process(COMMAND ${mandoc} -Tlint ${page} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE out)
  if(rc OR out)
    message(FATAL_ERROR "${page}: ${out}")
  endif()
  execute_process(COMMAND ${groff} -ww -man -z ${page} OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(out)
    message(FATAL_ERROR "${page}: ${out}")
  endif()
endforeach()
