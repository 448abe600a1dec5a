#!/usr/bin/env bash
# Installs a build of the library into a scratch prefix, checks what lands there,
# and builds and runs the host program against it twice: found by CMake and found
# by pkg-config.
#   run.sh BUILD_DIR WORK_DIR CXX LIBDIR VERSION [EXTRA_FLAGS]
# CMAKE names the cmake to use, HEADERS a file listing the public headers as
# installed (include/kest/fwk/command.h, one a line). For a Windows build,
# TARGET_OS=windows, TOOLCHAIN is its CMake toolchain file, BINDIR where the DLL
# is installed and EMULATOR what runs the hosts (Wine). Exits 77 (skipped) after
# the CMake host when pkg-config is missing.
set -euo pipefail
build=$1 work=$2 cxx=$3 libdir=$4 version=$5 flags=${6:-}
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
prefix="$work/prefix"
major=${version%%.*}
CMAKE=${CMAKE:-cmake}
TARGET_OS=${TARGET_OS:-linux}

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

if [ "$TARGET_OS" = windows ]; then
    # The DLL where Windows looks for it, its import library where linkers do.
    for file in "$BINDIR/basecommand.dll" "$libdir/libbasecommand.dll.a"; do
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
    [ -f "$prefix/$libdir/libbasecommand.so.$version" ] || fail "missing $libdir/libbasecommand.so.$version"
    [ "$(readlink "$prefix/$libdir/libbasecommand.so.$major")" = "libbasecommand.so.$version" ] \
        || fail "libbasecommand.so.$major does not link to libbasecommand.so.$version"
    [ "$(readlink "$prefix/$libdir/libbasecommand.so")" = "libbasecommand.so.$major" ] \
        || fail "libbasecommand.so does not link to libbasecommand.so.$major"
    readelf -d "$prefix/$libdir/libbasecommand.so.$version" | grep -q "SONAME.*\[libbasecommand.so.$major\]" \
        || fail "the SONAME is not libbasecommand.so.$major"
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
        readelf -d "$prefix/$libdir/libbasecommand_journal.so.$version" \
            | grep -q "SONAME.*\[libbasecommand_journal.so.$major\]" \
            || fail "the journal's SONAME is not libbasecommand_journal.so.$major"
    fi
elif [ -e "$prefix/include/kest/fwk/journal" ]; then
    fail "journal headers installed without the journal library"
fi

echo "--- CMake host"
flag_options=()
if [ -n "$flags" ]; then
    flag_options=(-DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags")
fi
"$CMAKE" -S "$here/cmake" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$search" "${toolchain[@]}" "${flag_options[@]}" >/dev/null
"$CMAKE" --build "$work/cmake" >/dev/null
run "$work/cmake/host$exe"
if [ "$journal" = yes ]; then
    [ -f "$work/cmake/journal_host$exe" ] || fail "find_package(basecommand COMPONENTS journal) did not find the journal"
    run "$work/cmake/journal_host$exe" "$work/cmake/host.journal"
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
