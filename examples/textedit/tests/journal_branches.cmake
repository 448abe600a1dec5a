# A journaled session with branches, recovered: the ways on from the current point
# come back as the first session left them.
#   1. PROGRAM --journal JOURNAL FIRST; its last command lists the branches
#   2. PROGRAM --recover JOURNAL SECOND, whose first command lists them again: the two
#      lists must be the same, and the whole output EXPECTED_OUT
# EMULATOR (may be empty) runs PROGRAM; CRLF_OUTPUT takes its CRLF line ends as LF.
file(REMOVE ${JOURNAL} ${JOURNAL}.buffers)
execute_process(COMMAND ${EMULATOR} ${PROGRAM} --journal ${JOURNAL} ${FIRST}
    OUTPUT_VARIABLE first ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status STREQUAL "0")
    message(FATAL_ERROR "--journal ended with status ${status}: ${err}")
endif()
execute_process(COMMAND ${EMULATOR} ${PROGRAM} --recover ${JOURNAL} ${SECOND}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(CRLF_OUTPUT)
    string(REPLACE "\r\n" "\n" first "${first}")
    string(REPLACE "\r\n" "\n" out "${out}")
endif()
set(failures)
if(NOT status STREQUAL "0" OR NOT err STREQUAL "")
    string(APPEND failures "--recover ended with status ${status}: ${err}\n")
endif()
# The lines after "> branches", up to the next command.
function(branch_list text result)
    string(FIND "${text}" "> branches\n" at)
    if(at EQUAL -1)
        set(${result} "" PARENT_SCOPE)
        return()
    endif()
    string(SUBSTRING "${text}" ${at} -1 rest)
    string(REGEX MATCH "> branches\n(  [^\n]*\n)*" list "${rest}")
    set(${result} "${list}" PARENT_SCOPE)
endfunction()
string(FIND "${first}" "> branches\n" last REVERSE)
string(SUBSTRING "${first}" ${last} -1 first_tail)
branch_list("${first_tail}" before)
branch_list("${out}" after)
if(before STREQUAL "" OR NOT before STREQUAL after)
    string(APPEND failures "the branches differ after the recovery:\n${before}---\n${after}\n")
endif()
file(READ ${EXPECTED_OUT} expected_out)
if(NOT out STREQUAL expected_out)
    get_filename_component(name ${EXPECTED_OUT} NAME)
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}.actual "${out}")
    string(APPEND failures "standard output differs from ${EXPECTED_OUT}; it is in ${CMAKE_CURRENT_BINARY_DIR}/${name}.actual\n")
endif()
if(failures)
    message(FATAL_ERROR "${failures}")
endif()
