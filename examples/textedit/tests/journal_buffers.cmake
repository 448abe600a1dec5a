# A journaled session over several buffers, recovered:
#   1. PROGRAM --journal JOURNAL FIRST   (status 0)
#   2. PROGRAM --recover JOURNAL SECOND  compared with EXPECTED_OUT, status 0
# EMULATOR (may be empty) runs PROGRAM; CRLF_OUTPUT takes its CRLF line ends as LF.
file(REMOVE ${JOURNAL} ${JOURNAL}.1 ${JOURNAL}.2 ${JOURNAL}.buffers)
execute_process(COMMAND ${EMULATOR} ${PROGRAM} --journal ${JOURNAL} ${FIRST} OUTPUT_QUIET ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status STREQUAL "0")
    message(FATAL_ERROR "--journal ended with status ${status}: ${err}")
endif()
execute_process(COMMAND ${EMULATOR} ${PROGRAM} --recover ${JOURNAL} ${SECOND}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(CRLF_OUTPUT)
    string(REPLACE "\r\n" "\n" out "${out}")
endif()
file(READ ${EXPECTED_OUT} expected_out)
if(NOT out STREQUAL expected_out OR NOT status STREQUAL "0")
    get_filename_component(name ${EXPECTED_OUT} NAME)
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}.actual "${out}")
    message(FATAL_ERROR "--recover ended with status ${status} (${err}); its output is in ${CMAKE_CURRENT_BINARY_DIR}/${name}.actual")
endif()
