# cmake -DMANDOC=... -DPAGE=... -DOUT=... -P manual_html.cmake
# mandoc writes the page to standard output only.
execute_process(COMMAND ${MANDOC} -T html ${PAGE} OUTPUT_FILE ${OUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUT})
  message(FATAL_ERROR "mandoc -T html ${PAGE} failed: ${status}")
endif()
