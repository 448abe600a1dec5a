# What every target of the project is built with: the language standard, the
# warning set and the sanitizers. Libraries, tests, examples, benchmarks and
# fuzzers all call basecommand_target_defaults(), so a flag changes here only.

# The warning set, also used by the header checks that compile the public headers
# as hosts would.
set(BASECOMMAND_WARNING_FLAGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion)

# BASECOMMAND_SANITIZE=address,undefined instruments every target of the build and
# stops at the first report.
set(BASECOMMAND_SANITIZE "" CACHE STRING "Sanitizers for every target, e.g. address,undefined")

# basecommand_set_warnings(target): the warning set alone (errors with
# BASECOMMAND_WARNINGS_AS_ERRORS).
function(basecommand_set_warnings target)
    if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        target_compile_options(${target} PRIVATE ${BASECOMMAND_WARNING_FLAGS})
        if(BASECOMMAND_WARNINGS_AS_ERRORS)
            target_compile_options(${target} PRIVATE -Werror)
        endif()
    endif()
endfunction()

# basecommand_target_defaults(target [CXX_STANDARD n]): the standard (C++17 unless
# given), the warnings and the sanitizers of one target.
function(basecommand_target_defaults target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "CXX_STANDARD" "")
    if(NOT arg_CXX_STANDARD)
        set(arg_CXX_STANDARD 17)
    endif()
    set_target_properties(${target} PROPERTIES
        CXX_STANDARD ${arg_CXX_STANDARD}
        CXX_STANDARD_REQUIRED ON
        CXX_EXTENSIONS OFF)
    basecommand_set_warnings(${target})
    get_target_property(type ${target} TYPE)
    # basecommand.dll, as Windows names DLLs; its import library keeps the lib
    # prefix, so that -lbasecommand finds it.
    if(WIN32 AND type STREQUAL "SHARED_LIBRARY")
        set_target_properties(${target} PROPERTIES PREFIX "")
    endif()
    if(BASECOMMAND_SANITIZE)
        target_compile_options(${target} PRIVATE
            -fsanitize=${BASECOMMAND_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
        if(NOT type STREQUAL "STATIC_LIBRARY" AND NOT type STREQUAL "OBJECT_LIBRARY")
            target_link_options(${target} PRIVATE -fsanitize=${BASECOMMAND_SANITIZE})
        endif()
    endif()
endfunction()
