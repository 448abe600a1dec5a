# How each shared library of the project (the core, the journal, the Qt add-on) is
# built and installed, said once: its export header and macro, hidden visibility
# with the export map, SONAME and version, the Debug postfix, and its install rules,
# CMake export set and pkg-config file.

# A Debug build's libraries carry this postfix, so that a Debug installation can sit
# beside a Release one and the CMake package picks the one matching the host's build.
set(BASECOMMAND_DEBUG_POSTFIX "d" CACHE STRING "Postfix of the libraries of a Debug build")

set(BASECOMMAND_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/basecommand)

# pkg-config finds the prefix from where the file lies, so --prefix and DESTDIR work.
set(BASECOMMAND_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(BASECOMMAND_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
    file(RELATIVE_PATH BASECOMMAND_PC_TO_PREFIX "/${BASECOMMAND_PC_DIR}" "/")
    set(BASECOMMAND_PC_PREFIX "\${pcfiledir}/${BASECOMMAND_PC_TO_PREFIX}")
    string(REGEX REPLACE "/$" "" BASECOMMAND_PC_PREFIX "${BASECOMMAND_PC_PREFIX}")
endif()
foreach(dir IN ITEMS LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
        set(BASECOMMAND_PC_${dir} "${CMAKE_INSTALL_${dir}}")
    else()
        set(BASECOMMAND_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
    endif()
endforeach()
# The pkg-config files name the libraries of this build's type.
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    set(BASECOMMAND_PC_POSTFIX "${BASECOMMAND_DEBUG_POSTFIX}")
else()
    set(BASECOMMAND_PC_POSTFIX "")
endif()

# basecommand_add_library(target
#     EXPORT_NAME name             the target hosts use: basecommand::name
#     EXPORT_MACRO base            the export macro is base_EXPORT
#     EXPORT_HEADER header         the generated export header, as hosts include it
#     INSTALL_EXPORT set           the CMake export set (and file) of the package
#     SOURCES source...
#     HEADERS header...            the public headers (see basecommand_public_headers)
#     [RUNTIME_COMPONENT c]        install component of the shared library (Runtime)
#     [DEVELOPMENT_COMPONENT c]    of the headers, links and package files (Development)
#     [PKG_CONFIG name]            configures cmake/name.pc.in and installs name.pc
#     [PKG_CONFIG_TEMPLATE t])     configures cmake/t.pc.in instead
function(basecommand_add_library target)
    cmake_parse_arguments(PARSE_ARGV 1 arg ""
        "EXPORT_NAME;EXPORT_MACRO;EXPORT_HEADER;INSTALL_EXPORT;RUNTIME_COMPONENT;DEVELOPMENT_COMPONENT;PKG_CONFIG;PKG_CONFIG_TEMPLATE"
        "SOURCES;HEADERS")
    if(NOT arg_RUNTIME_COMPONENT)
        set(arg_RUNTIME_COMPONENT Runtime)
    endif()
    if(NOT arg_DEVELOPMENT_COMPONENT)
        set(arg_DEVELOPMENT_COMPONENT Development)
    endif()

    add_library(${target} SHARED ${arg_SOURCES})
    add_library(basecommand::${arg_EXPORT_NAME} ALIAS ${target})
    generate_export_header(${target}
        BASE_NAME ${arg_EXPORT_MACRO}
        EXPORT_FILE_NAME ${PROJECT_BINARY_DIR}/include/${arg_EXPORT_HEADER})
    basecommand_public_headers(${target} ${arg_HEADERS} GENERATED ${arg_EXPORT_HEADER})
    basecommand_target_defaults(${target})
    set_target_properties(${target} PROPERTIES
        EXPORT_NAME ${arg_EXPORT_NAME}
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON
        VERSION ${PROJECT_VERSION}
        SOVERSION ${PROJECT_VERSION_MAJOR}
        DEBUG_POSTFIX "${BASECOMMAND_DEBUG_POSTFIX}")
    # Only kest::fwk (and the namespaces inside it) leaves a library: without the
    # script the standard library's template instances would be exported as weak
    # symbols too.
    if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT APPLE AND NOT WIN32)
        target_link_options(${target} PRIVATE "LINKER:--version-script=${PROJECT_SOURCE_DIR}/src/exports.map")
        set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/src/exports.map)
    endif()

    # On Windows the DLL goes to bin/ and its import library to lib/.
    install(TARGETS ${target}
        EXPORT ${arg_INSTALL_EXPORT}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
            COMPONENT ${arg_RUNTIME_COMPONENT} NAMELINK_COMPONENT ${arg_DEVELOPMENT_COMPONENT}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${arg_DEVELOPMENT_COMPONENT}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${arg_RUNTIME_COMPONENT}
        FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT ${arg_DEVELOPMENT_COMPONENT}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
    install(EXPORT ${arg_INSTALL_EXPORT}
        NAMESPACE basecommand::
        DESTINATION ${BASECOMMAND_INSTALL_CMAKEDIR} COMPONENT ${arg_DEVELOPMENT_COMPONENT})
    if(arg_PKG_CONFIG)
        if(NOT arg_PKG_CONFIG_TEMPLATE)
            set(arg_PKG_CONFIG_TEMPLATE ${arg_PKG_CONFIG})
        endif()
        configure_file(${PROJECT_SOURCE_DIR}/cmake/${arg_PKG_CONFIG_TEMPLATE}.pc.in
            ${PROJECT_BINARY_DIR}/${arg_PKG_CONFIG}.pc @ONLY)
        install(FILES ${PROJECT_BINARY_DIR}/${arg_PKG_CONFIG}.pc
            DESTINATION ${BASECOMMAND_PC_DIR} COMPONENT ${arg_DEVELOPMENT_COMPONENT})
    endif()
endfunction()
