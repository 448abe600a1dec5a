# Runs PROGRAM with ARGS (a list; may be empty) and, when INPUT is set, that file as
# its standard input. Compares standard output with EXPECTED_OUT, standard error
# with EXPECTED_ERR (empty when unset; ERR_REGEX matches it instead when set) and
# the exit status with EXPECTED_STATUS. EMULATOR (may be empty) runs PROGRAM;
# CRLF_OUTPUT takes the program's CRLF line ends as LF.
set(input_option)
if(INPUT)
    set(input_option INPUT_FILE ${INPUT})
endif()
execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${ARGS} ${input_option}
    OUTPUT_VARIABLE actual_out ERROR_VARIABLE actual_err RESULT_VARIABLE actual_status)
if(CRLF_OUTPUT)
    string(REPLACE "\r\n" "\n" actual_out "${actual_out}")
    string(REPLACE "\r\n" "\n" actual_err "${actual_err}")
endif()

set(failures)
file(READ ${EXPECTED_OUT} expected_out)
if(NOT actual_out STREQUAL expected_out)
    # Kept in the working directory, for a diff against the expected file.
    get_filename_component(expected_name ${EXPECTED_OUT} NAME)
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${expected_name}.actual "${actual_out}")
    string(APPEND failures "standard output differs from ${EXPECTED_OUT}; "
        "it is in ${CMAKE_CURRENT_BINARY_DIR}/${expected_name}.actual\n")
endif()
set(expected_err "")
if(EXPECTED_ERR)
    file(READ ${EXPECTED_ERR} expected_err)
endif()
if(DEFINED ERR_REGEX)
    if(NOT actual_err MATCHES "${ERR_REGEX}")
        string(APPEND failures "standard error does not match ${ERR_REGEX}; it was:\n${actual_err}\n")
    endif()
elseif(NOT actual_err STREQUAL expected_err)
    string(APPEND failures "standard error differs from the expected; it was:\n${actual_err}\n")
endif()
if(NOT actual_status STREQUAL EXPECTED_STATUS)
    string(APPEND failures "exit status ${actual_status}, expected ${EXPECTED_STATUS}\n")
endif()
if(failures)
    message(FATAL_ERROR "${failures}")
endif()
