# The public headers of each library, listed once. Installing, the header checks
# of tests/interface and the install check of tests/consumers all read this list.

# basecommand_public_headers(target header... [GENERATED header...]): the headers a
# host includes, as it spells them (kest/fwk/history.h). Plain ones lie under
# include/ of the source tree, GENERATED ones under include/ of the build tree. A
# library may call it more than once; install it with
#   install(TARGETS target ... FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
function(basecommand_public_headers target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "GENERATED")
    set(files)
    foreach(header IN LISTS arg_UNPARSED_ARGUMENTS)
        list(APPEND files ${PROJECT_SOURCE_DIR}/include/${header})
    endforeach()
    foreach(header IN LISTS arg_GENERATED)
        list(APPEND files ${PROJECT_BINARY_DIR}/include/${header})
    endforeach()
    target_sources(${target} PUBLIC FILE_SET HEADERS
        BASE_DIRS ${PROJECT_SOURCE_DIR}/include ${PROJECT_BINARY_DIR}/include
        FILES ${files})
    get_property(libraries GLOBAL PROPERTY BASECOMMAND_HEADER_LIBRARIES)
    if(NOT target IN_LIST libraries)
        set_property(GLOBAL APPEND PROPERTY BASECOMMAND_HEADER_LIBRARIES ${target})
    endif()
    set_property(GLOBAL APPEND PROPERTY BASECOMMAND_HEADERS_${target}
        ${arg_UNPARSED_ARGUMENTS} ${arg_GENERATED})
endfunction()

# basecommand_header_libraries(var): the libraries that have public headers.
function(basecommand_header_libraries var)
    get_property(libraries GLOBAL PROPERTY BASECOMMAND_HEADER_LIBRARIES)
    set(${var} ${libraries} PARENT_SCOPE)
endfunction()

# basecommand_library_headers(target var): its headers, as hosts include them.
function(basecommand_library_headers target var)
    get_property(headers GLOBAL PROPERTY BASECOMMAND_HEADERS_${target})
    set(${var} ${headers} PARENT_SCOPE)
endfunction()
