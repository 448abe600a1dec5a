# Installs the library for hosts: its public headers (as basecommand_public_headers
# lists them, the generated export.h included), the versioned shared library with
# its SONAME and development links (on Windows the DLL in bin/ and its import
# library in lib/), a CMake package (find_package(basecommand CONFIG) gives
# basecommand::basecommand) and a pkg-config file. Both package files are
# relocatable. A Debug build's libraries carry BASECOMMAND_DEBUG_POSTFIX, so
# installing a Debug and a Release build into one prefix keeps both; the CMake
# package then gives each host the library of its build type, and the pkg-config
# file names the one installed last. The Qt add-on, when built, is the install
# component `qt` and the package component `qt` (basecommand::qt).
include(CMakePackageConfigHelpers)

set(BASECOMMAND_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/basecommand)

install(TARGETS basecommand
    EXPORT basecommandTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime
    FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT basecommandTargets
    NAMESPACE basecommand::
    DESTINATION ${BASECOMMAND_INSTALL_CMAKEDIR} COMPONENT Development)

if(BASECOMMAND_QT)
    install(TARGETS basecommand_qt
        EXPORT basecommandQtTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT qt
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT qt
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT qt
        FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT qt
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
    install(EXPORT basecommandQtTargets
        NAMESPACE basecommand::
        DESTINATION ${BASECOMMAND_INSTALL_CMAKEDIR} COMPONENT qt)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/basecommandQt.cmake.in ${PROJECT_BINARY_DIR}/basecommandQt.cmake @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/basecommandQt.cmake
        DESTINATION ${BASECOMMAND_INSTALL_CMAKEDIR} COMPONENT qt)
endif()
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/basecommandConfig.cmake.in
    ${PROJECT_BINARY_DIR}/basecommandConfig.cmake
    INSTALL_DESTINATION ${BASECOMMAND_INSTALL_CMAKEDIR})
# A new major version is a new SONAME: hosts built against 1.x do not accept 2.0.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/basecommandConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/basecommandConfig.cmake ${PROJECT_BINARY_DIR}/basecommandConfigVersion.cmake
    DESTINATION ${BASECOMMAND_INSTALL_CMAKEDIR} COMPONENT Development)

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
configure_file(${CMAKE_CURRENT_LIST_DIR}/basecommand.pc.in ${PROJECT_BINARY_DIR}/basecommand.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/basecommand.pc DESTINATION ${BASECOMMAND_PC_DIR} COMPONENT Development)
