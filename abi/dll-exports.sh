#!/usr/bin/env bash
# The names that the Windows DLL exports, demangled, each once, against the Linux
# list abi/exports.txt mapped to Windows: size_t is `unsigned long long` there,
# MinGW keeps the typeinfo names inside the DLL, and abi/exports-windows.delta
# lists what else differs (+ exported on Windows only, - on Linux only).
#
#   abi/dll-exports.sh build/windows/bin/basecommand.dll            # the names
#   abi/dll-exports.sh --expected                                   # what they should be
#   abi/dll-exports.sh --check build/windows/bin/basecommand.dll    # what the test runs
# OBJDUMP and CXXFILT name the mingw-w64 tools (x86_64-w64-mingw32-objdump, -c++filt).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
OBJDUMP=${OBJDUMP:-x86_64-w64-mingw32-objdump}
CXXFILT=${CXXFILT:-x86_64-w64-mingw32-c++filt}

# The name table of the export directory: "[ordinal] name" lines up to a blank one.
exports() {
    "$OBJDUMP" -p "$1" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' \
        | sed -nE 's/^[[:space:]]*\[ *[0-9]+\] (.+)$/\1/p' | "$CXXFILT" | LC_ALL=C sort -u
}

expected() {
    local added removed
    added=$(sed -n 's/^+ //p' "$here/exports-windows.delta")
    removed=$(sed -n 's/^- //p' "$here/exports-windows.delta")
    {
        sed -E -e 's/unsigned long([,)])/unsigned long long\1/g' -e '/^typeinfo name for /d' "$here/exports.txt" \
            | LC_ALL=C grep -vxF -e "$removed" || true
        [ -z "$added" ] || printf '%s\n' "$added"
    } | LC_ALL=C sort -u
}

case "${1:-}" in
--check)
    if ! diff -u <(expected) <(exports "$2"); then
        echo "The DLL's exports differ from abi/exports.txt mapped to Windows (- expected, + exported)." >&2
        echo "Exports change on both platforms together: abi/exports.txt first, then abi/exports-windows.delta" >&2
        echo "for what only Windows exports." >&2
        exit 1
    fi ;;
--expected) expected ;;
*) exports "$1" ;;
esac
