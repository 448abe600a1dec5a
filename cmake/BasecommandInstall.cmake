# The CMake package of the installed libraries (basecommand_add_library installs
# each library, its headers, export set and pkg-config file): find_package(basecommand
# CONFIG) gives basecommand::basecommand. Both package files are relocatable. A Debug
# build's libraries carry BASECOMMAND_DEBUG_POSTFIX, so installing a Debug and a
# Release build into one prefix keeps both; the CMake package then gives each host the
# library of its build type, and the pkg-config file names the one installed last.
# The Qt add-on, when built, is the install component `qt` and the package components
# `qt` and `qt6` (basecommand::qt), or `qt` and `qt5` (basecommand::qt5) for Qt 5: the
# two add-ons install side by side, and `qt` picks the host's.
include(CMakePackageConfigHelpers)

if(BASECOMMAND_QT)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/basecommandQt.cmake.in
        ${PROJECT_BINARY_DIR}/basecommandQt${BASECOMMAND_QT_SUFFIX}.cmake @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/basecommandQt${BASECOMMAND_QT_SUFFIX}.cmake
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
