# Runs one of the build's source checks (SCRIPT) on a fixture tree (SOURCE_DIR): it must fail and
# name exactly the lines of EXPECTED, in order; a refusal missing or one too many fails the test.
execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${SOURCE_DIR} -DSTAMP=${STAMP} -P ${SCRIPT}
                RESULT_VARIABLE result ERROR_VARIABLE output OUTPUT_VARIABLE ignored)
if(result EQUAL 0)
  message(FATAL_ERROR "The check passed the fixture ${SOURCE_DIR}")
endif()
string(REGEX MATCHALL "\n    [^\n]*" lines "\n${output}")
list(TRANSFORM lines REPLACE "^\n    " "")
file(STRINGS ${EXPECTED} expected)
if(NOT lines STREQUAL expected)
  list(JOIN lines "\n" got)
  list(JOIN expected "\n" want)
  message(FATAL_ERROR "The check refused:\n${got}\n\nexpected:\n${want}\n\nits output:\n${output}")
endif()
