# Every manual page of the sources, the programs' (section 1) and the C
# interface's (section 3), passes mandoc -Tlint and groff -ww without a word.
#   cmake -DSOURCE_DIR=... -P man_pages.cmake
find_program(mandoc mandoc)
find_program(groff groff)
if(NOT mandoc OR NOT groff)
  message("skipped: mandoc or groff missing")
  return()
endif()
# Each program's page lies in its folder, the C interface's in capi/man.
file(GLOB pages "${SOURCE_DIR}/driver/*.1" "${SOURCE_DIR}/programs/*/*.1"
     "${SOURCE_DIR}/capi/man/*.3")
if(NOT pages)
  message(FATAL_ERROR "no pages in ${SOURCE_DIR}")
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
