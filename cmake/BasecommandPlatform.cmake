# What differs by platform in how the project is built and tested.

# Windows has no rpath: every program and DLL of the build lands in one directory,
# so that the programs (and ctest, under Wine) find basecommand.dll next to them.
if(WIN32 AND NOT CMAKE_RUNTIME_OUTPUT_DIRECTORY)
    set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
endif()

# Cross builds find no GoogleTest for their target: they build it from its sources
# with the project (Debian's googletest package puts them in /usr/src/googletest),
# and find_package(GTest) anywhere in the tree then finds that one.
set(BASECOMMAND_GTEST_SOURCE_DIR "" CACHE PATH
    "GoogleTest sources to build with the tests instead of an installed GoogleTest")

# basecommand_not_on_windows(VAR what reason): sets VAR to whether `what` is built
# and run here, and says why at configure time when it is not.
function(basecommand_not_on_windows var what reason)
    if(WIN32)
        message(STATUS "basecommand: ${what} skipped on Windows: ${reason}")
        set(${var} FALSE PARENT_SCOPE)
    else()
        set(${var} TRUE PARENT_SCOPE)
    endif()
endfunction()

# Cross-built Windows programs run under Wine: ctest and gtest_discover_tests go
# through the emulator, a wrapper that gives the build its own Wine prefix.
if(WIN32 AND CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    find_program(BASECOMMAND_WINE NAMES wine wine64)
    find_program(BASECOMMAND_WINEBOOT NAMES wineboot)
    if(BASECOMMAND_WINE AND BASECOMMAND_WINEBOOT)
        set(BASECOMMAND_WINEPREFIX ${PROJECT_BINARY_DIR}/wine)
        configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${PROJECT_BINARY_DIR}/wine-run
            @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
        set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_BINARY_DIR}/wine-run)
    else()
        message(STATUS "basecommand: no Wine found; the Windows programs are built but cannot be run")
    endif()
endif()
