#!/usr/bin/env bash
# Installs a build of the library into a scratch prefix, checks what lands there,
# and builds and runs the host programs against it: found by CMake and found by
# pkg-config; on Linux also the Qt host through the package component qt (when the
# build has the add-on), the library built from source by FetchContent, and a build
# of the other type (Debug or Release) installed beside this one, each host linking
# its own.
#   run.sh BUILD_DIR WORK_DIR CXX LIBDIR VERSION [EXTRA_FLAGS]
# CMAKE names the cmake to use, HEADERS a file listing the public headers as
# installed (include/kest/fwk/command.h, one a line), BUILD_TYPE the build's type,
# POSTFIX its libraries' postfix (d for Debug) and QT whether it has the Qt add-on
# (ON or OFF). For a Windows build, TARGET_OS=windows, TOOLCHAIN is its CMake
# toolchain file, BINDIR where the DLL is installed and EMULATOR what runs the hosts
# (Wine). Exits 77 (skipped) at the end when pkg-config is missing.
set -euo pipefail
build=$1 work=$2 cxx=$3 libdir=$4 version=$5 flags=${6:-}
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_dir="$(cd "$here/../.." && pwd)"
prefix="$work/prefix"
major=${version%%.*}
CMAKE=${CMAKE:-cmake}
TARGET_OS=${TARGET_OS:-linux}
BUILD_TYPE=${BUILD_TYPE:-Release}
POSTFIX=${POSTFIX:-}
QT=${QT:-OFF}

rm -rf "$work"
"$CMAKE" --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "run.sh: $*" >&2; exit 1; }
[ -s "${HEADERS:-}" ] || fail "HEADERS names no list of public headers"
mapfile -t headers <"$HEADERS"
for file in "${headers[@]}" \
            "$libdir/cmake/basecommand/basecommandConfig.cmake" \
            "$libdir/cmake/basecommand/basecommandConfigVersion.cmake" \
            "$libdir/pkgconfig/basecommand.pc"; do
    [ -f "$prefix/$file" ] || fail "missing $file"
done

check_library() {  # NAME: the versioned file, its SONAME and the two links
    local name=$1
    [ -f "$prefix/$libdir/$name.so.$version" ] || fail "missing $libdir/$name.so.$version"
    [ "$(readlink "$prefix/$libdir/$name.so.$major")" = "$name.so.$version" ] \
        || fail "$name.so.$major does not link to $name.so.$version"
    [ "$(readlink "$prefix/$libdir/$name.so")" = "$name.so.$major" ] \
        || fail "$name.so does not link to $name.so.$major"
    readelf -d "$prefix/$libdir/$name.so.$version" | grep -q "SONAME.*\[$name.so.$major\]" \
        || fail "the SONAME of $name is not $name.so.$major"
}
needs() {  # PROGRAM LIBRARY: the program links LIBRARY (a SONAME)
    readelf -d "$1" | grep -q "NEEDED.*\[$2\]" || fail "$1 does not link $2"
}

if [ "$TARGET_OS" = windows ]; then
    # The DLL where Windows looks for it, its import library where linkers do.
    for file in "$BINDIR/basecommand$POSTFIX.dll" "$libdir/libbasecommand$POSTFIX.dll.a"; do
        [ -f "$prefix/$file" ] || fail "missing $file"
    done
    # A cross build looks for packages below its find roots only: the prefix is one.
    toolchain=(-DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_FIND_ROOT_PATH="$prefix")
    search=/
    # Wine finds DLLs along WINEPATH (Z: is the Unix root): the installed one, and
    # the GCC runtime DLLs for the pkg-config host, which links them dynamically
    # (the toolchain links them into the CMake host).
    windows_path() { printf 'Z:%s' "${1//\//\\}"; }
    WINEPATH="$(windows_path "$prefix/$BINDIR")"
    for runtime in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
        WINEPATH+=";$(windows_path "$(dirname "$("$cxx" -print-file-name="$runtime")")")"
    done
    export WINEPATH
    run() { "$EMULATOR" "$@"; }
    exe=.exe
else
    check_library "libbasecommand$POSTFIX"
    if [ "$QT" = ON ]; then
        check_library "libbasecommand_qt$POSTFIX"
    else
        [ ! -e "$prefix/include/kest/fwk/qt" ] || fail "Qt headers installed without the add-on"
    fi
    toolchain=(-DCMAKE_CXX_COMPILER="$cxx")
    search=$prefix
    run() { LD_LIBRARY_PATH="$prefix/$libdir" "$@"; }
    exe=
fi

# The journal component, when the build has it (its headers are in HEADERS).
journal=no
if [ -f "$prefix/$libdir/cmake/basecommand/basecommandJournalTargets.cmake" ]; then
    journal=yes
    [ -f "$prefix/$libdir/pkgconfig/basecommand-journal.pc" ] || fail "missing $libdir/pkgconfig/basecommand-journal.pc"
    if [ "$TARGET_OS" != windows ]; then
        readelf -d "$prefix/$libdir/libbasecommand_journal$POSTFIX.so.$version" \
            | grep -q "SONAME.*\[libbasecommand_journal$POSTFIX.so.$major\]" \
            || fail "the journal's SONAME is not libbasecommand_journal$POSTFIX.so.$major"
    fi
elif [ -e "$prefix/include/kest/fwk/journal" ]; then
    fail "journal headers installed without the journal library"
fi

flag_options=()
if [ -n "$flags" ]; then
    flag_options=(-DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags")
fi
configure() {  # SOURCE BINARY [ARGS...]
    local source=$1 binary=$2
    shift 2
    "$CMAKE" -S "$source" -B "$binary" "${toolchain[@]}" "${flag_options[@]}" "$@" >/dev/null
}

echo "--- CMake host"
configure "$here/cmake" "$work/cmake" -DCMAKE_PREFIX_PATH="$search" -DCMAKE_BUILD_TYPE="$BUILD_TYPE"
"$CMAKE" --build "$work/cmake" >/dev/null
run "$work/cmake/host$exe"
if [ "$journal" = yes ]; then
    [ -f "$work/cmake/journal_host$exe" ] || fail "find_package(basecommand COMPONENTS journal) did not find the journal"
    run "$work/cmake/journal_host$exe" "$work/cmake/host.journal"
fi

if [ "$TARGET_OS" != windows ]; then
    needs "$work/cmake/host" "libbasecommand$POSTFIX.so.$major"

    echo "--- find_package names a misspelled component"
    mkdir -p "$work/typo"
    printf 'cmake_minimum_required(VERSION 3.16)\nproject(typo LANGUAGES NONE)\nfind_package(basecommand CONFIG REQUIRED COMPONENTS qtt)\n' \
        >"$work/typo/CMakeLists.txt"
    if "$CMAKE" -S "$work/typo" -B "$work/typo/build" -DCMAKE_PREFIX_PATH="$prefix" >"$work/typo.log" 2>&1; then
        fail "find_package(basecommand COMPONENTS qtt) succeeded"
    fi
    grep -q 'there is no component "qtt"' "$work/typo.log" || { cat "$work/typo.log" >&2; fail "the misspelled component is not named"; }

    if [ "$QT" = ON ]; then
        echo "--- Qt host (find_package(basecommand COMPONENTS qt))"
        configure "$here/qt" "$work/qt" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE="$BUILD_TYPE"
        "$CMAKE" --build "$work/qt" >/dev/null
        QT_QPA_PLATFORM=offscreen run "$work/qt/qt_host"
    fi

    echo "--- FetchContent host (the library built from source)"
    configure "$here/fetch" "$work/fetch" -DBASECOMMAND_SOURCE_DIR="$source_dir" -DBASECOMMAND_BUILD_QT=OFF \
        -DBASECOMMAND_BUILD_JOURNAL=OFF \
        -DCMAKE_BUILD_TYPE="$BUILD_TYPE"
    "$CMAKE" --build "$work/fetch" -j 4 >/dev/null
    "$work/fetch/host"

    # The other build type into the same prefix: both libraries stay, and each host
    # build type links its own.
    if [ -n "$POSTFIX" ]; then other_type=Release other_postfix=""; else other_type=Debug other_postfix=d; fi
    echo "--- $other_type installation beside this $BUILD_TYPE one"
    configure "$source_dir" "$work/other" -DCMAKE_BUILD_TYPE="$other_type" -DBASECOMMAND_BUILD_TESTS=OFF \
        -DBASECOMMAND_BUILD_EXAMPLES=OFF -DBASECOMMAND_BUILD_QT=OFF
    "$CMAKE" --build "$work/other" -j 4 >/dev/null
    "$CMAKE" --install "$work/other" --prefix "$prefix" >/dev/null
    check_library "libbasecommand$POSTFIX"
    check_library "libbasecommand$other_postfix"
    configure "$here/cmake" "$work/cmake-other" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE="$other_type"
    "$CMAKE" --build "$work/cmake-other" >/dev/null
    run "$work/cmake-other/host"
    needs "$work/cmake-other/host" "libbasecommand$other_postfix.so.$major"
    "$CMAKE" --build "$work/cmake" --clean-first >/dev/null
    needs "$work/cmake/host" "libbasecommand$POSTFIX.so.$major"
    if [ "$QT" = ON ]; then  # the other installation has no add-on: the component stays
        rm -rf "$work/qt"
        configure "$here/qt" "$work/qt" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE="$BUILD_TYPE"
        "$CMAKE" --build "$work/qt" >/dev/null
        QT_QPA_PLATFORM=offscreen run "$work/qt/qt_host"
    fi
    # The pkg-config file is the one installed last: put this build's back.
    "$CMAKE" --install "$build" --prefix "$prefix" >/dev/null
fi

echo "--- pkg-config host"
if ! command -v pkg-config >/dev/null 2>&1; then
    echo "run.sh: no pkg-config, its host is left out" >&2
    exit 77
fi
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
[ "$(pkg-config --modversion basecommand)" = "$version" ] || fail "pkg-config reports another version"
# shellcheck disable=SC2046,SC2086  # word splitting of the flags is meant
"$cxx" -std=c++17 $flags "$here/host.cpp" $(pkg-config --cflags --libs basecommand) -o "$work/pkgconfig-host$exe"
run "$work/pkgconfig-host$exe"
if [ "$journal" = yes ]; then
    [ "$(pkg-config --modversion basecommand-journal)" = "$version" ] || fail "pkg-config reports another journal version"
    # shellcheck disable=SC2046,SC2086
    "$cxx" -std=c++17 $flags "$here/journal_host.cpp" $(pkg-config --cflags --libs basecommand-journal) \
        -o "$work/pkgconfig-journal-host$exe"
    run "$work/pkgconfig-journal-host$exe" "$work/pkgconfig.journal"
fi
if [ "$QT" = ON ] && [ "$TARGET_OS" != windows ]; then
    [ "$(pkg-config --modversion basecommand-qt)" = "$version" ] || fail "pkg-config reports another Qt add-on version"
    # shellcheck disable=SC2046,SC2086
    "$cxx" -std=c++17 -fPIC $flags "$here/qt/qt_host.cpp" $(pkg-config --cflags --libs basecommand-qt) \
        -o "$work/pkgconfig-qt-host"
    QT_QPA_PLATFORM=offscreen run "$work/pkgconfig-qt-host"
fi
