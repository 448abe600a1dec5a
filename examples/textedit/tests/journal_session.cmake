# A journaled session, cut short, recovered and continued:
#   1. PROGRAM --journal JOURNAL FIRST   (status 0)
#   2. the last CHOP bytes of JOURNAL cut off, as a crash in the middle of a write leaves it
#   3. PROGRAM --recover JOURNAL SECOND  compared with EXPECTED_OUT, EXPECTED_ERR, EXPECTED_STATUS
#   4. PROGRAM --recover JOURNAL THIRD: the torn record of step 2 is skipped, status 0
#   5. PROGRAM --journal JOURNAL FIRST   refused with status 2, the journal unchanged
# EMULATOR (may be empty) runs PROGRAM; CRLF_OUTPUT takes its CRLF line ends as LF.
file(REMOVE ${JOURNAL})
execute_process(COMMAND ${EMULATOR} ${PROGRAM} --journal ${JOURNAL} ${FIRST} OUTPUT_QUIET ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status STREQUAL "0")
    message(FATAL_ERROR "--journal ended with status ${status}: ${err}")
endif()
file(READ ${JOURNAL} journal)
string(LENGTH "${journal}" length)
math(EXPR length "${length} - ${CHOP}")
string(SUBSTRING "${journal}" 0 ${length} journal)
file(WRITE ${JOURNAL} "${journal}")

execute_process(COMMAND ${EMULATOR} ${PROGRAM} --recover ${JOURNAL} ${SECOND}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(CRLF_OUTPUT)
    string(REPLACE "\r\n" "\n" out "${out}")
    string(REPLACE "\r\n" "\n" err "${err}")
endif()
file(READ ${EXPECTED_OUT} expected_out)
file(READ ${EXPECTED_ERR} expected_err)
set(failures)
if(NOT out STREQUAL expected_out)
    get_filename_component(name ${EXPECTED_OUT} NAME)
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}.actual "${out}")
    string(APPEND failures "standard output differs from ${EXPECTED_OUT}; it is in ${CMAKE_CURRENT_BINARY_DIR}/${name}.actual\n")
endif()
if(NOT err STREQUAL expected_err)
    string(APPEND failures "standard error differs from ${EXPECTED_ERR}; it was:\n${err}\n")
endif()
if(NOT status STREQUAL EXPECTED_STATUS)
    string(APPEND failures "--recover ended with status ${status}, expected ${EXPECTED_STATUS}\n")
endif()

execute_process(COMMAND ${EMULATOR} ${PROGRAM} --recover ${JOURNAL} ${THIRD} OUTPUT_QUIET ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status STREQUAL "0" OR NOT err MATCHES "a record torn when an earlier session stopped")
    string(APPEND failures "the second recovery ended with status ${status}:\n${err}\n")
endif()

file(READ ${JOURNAL} before)
execute_process(COMMAND ${EMULATOR} ${PROGRAM} --journal ${JOURNAL} ${FIRST} OUTPUT_QUIET ERROR_VARIABLE err RESULT_VARIABLE status)
file(READ ${JOURNAL} after)
if(NOT status STREQUAL "2" OR NOT before STREQUAL after)
    string(APPEND failures "--journal on an existing journal ended with status ${status} (expected 2)\n")
endif()
if(failures)
    message(FATAL_ERROR "${failures}")
endif()
