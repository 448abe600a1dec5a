#!/usr/bin/env bash
# Installs a build of the library into a scratch prefix, checks what lands there,
# and builds and runs the host program against it twice: found by CMake and found
# by pkg-config.
#   run.sh BUILD_DIR WORK_DIR CXX LIBDIR VERSION [EXTRA_FLAGS]
# CMAKE names the cmake to use. Exits 77 (skipped) after the CMake host when
# pkg-config is missing.
set -euo pipefail
build=$1 work=$2 cxx=$3 libdir=$4 version=$5 flags=${6:-}
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
prefix="$work/prefix"
major=${version%%.*}
CMAKE=${CMAKE:-cmake}

rm -rf "$work"
"$CMAKE" --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "run.sh: $*" >&2; exit 1; }
for file in include/kest/fwk/{command,command_manager,base_command,base_command_manager,undo_manager,export}.h \
            "$libdir/libbasecommand.so.$version" \
            "$libdir/cmake/basecommand/basecommandConfig.cmake" \
            "$libdir/cmake/basecommand/basecommandConfigVersion.cmake" \
            "$libdir/pkgconfig/basecommand.pc"; do
    [ -f "$prefix/$file" ] || fail "missing $file"
done
[ "$(readlink "$prefix/$libdir/libbasecommand.so.$major")" = "libbasecommand.so.$version" ] \
    || fail "libbasecommand.so.$major does not link to libbasecommand.so.$version"
[ "$(readlink "$prefix/$libdir/libbasecommand.so")" = "libbasecommand.so.$major" ] \
    || fail "libbasecommand.so does not link to libbasecommand.so.$major"
readelf -d "$prefix/$libdir/libbasecommand.so.$version" | grep -q "SONAME.*\[libbasecommand.so.$major\]" \
    || fail "the SONAME is not libbasecommand.so.$major"

# The journal component, when the build has it.
journal=no
if [ -f "$prefix/$libdir/libbasecommand_journal.so.$version" ]; then
    journal=yes
    for file in include/kest/fwk/journal/{registry,writer,recovery,history_file,export}.h \
                "$libdir/cmake/basecommand/basecommandJournalTargets.cmake" \
                "$libdir/pkgconfig/basecommand-journal.pc"; do
        [ -f "$prefix/$file" ] || fail "missing $file"
    done
    readelf -d "$prefix/$libdir/libbasecommand_journal.so.$version" \
        | grep -q "SONAME.*\[libbasecommand_journal.so.$major\]" \
        || fail "the journal's SONAME is not libbasecommand_journal.so.$major"
elif [ -e "$prefix/include/kest/fwk/journal" ]; then
    fail "journal headers installed without the journal library"
fi

echo "--- CMake host"
"$CMAKE" -S "$here/cmake" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
"$CMAKE" --build "$work/cmake" >/dev/null
"$work/cmake/host"
if [ "$journal" = yes ]; then
    [ -x "$work/cmake/journal_host" ] || fail "find_package(basecommand COMPONENTS journal) did not find the journal"
    "$work/cmake/journal_host" "$work/cmake/host.journal"
fi

echo "--- pkg-config host"
if ! command -v pkg-config >/dev/null 2>&1; then
    echo "run.sh: no pkg-config, its host is left out" >&2
    exit 77
fi
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
[ "$(pkg-config --modversion basecommand)" = "$version" ] || fail "pkg-config reports another version"
# shellcheck disable=SC2046,SC2086  # word splitting of the flags is meant
"$cxx" -std=c++17 $flags "$here/host.cpp" $(pkg-config --cflags --libs basecommand) -o "$work/pkgconfig-host"
LD_LIBRARY_PATH="$prefix/$libdir" "$work/pkgconfig-host"
if [ "$journal" = yes ]; then
    [ "$(pkg-config --modversion basecommand-journal)" = "$version" ] || fail "pkg-config reports another journal version"
    # shellcheck disable=SC2046,SC2086
    "$cxx" -std=c++17 $flags "$here/journal_host.cpp" $(pkg-config --cflags --libs basecommand-journal) \
        -o "$work/pkgconfig-journal-host"
    LD_LIBRARY_PATH="$prefix/$libdir" "$work/pkgconfig-journal-host" "$work/pkgconfig.journal"
fi
