#!/usr/bin/env bash
# Builds a library in the `abi` preset (g++, fixed flags, debug information, source
# paths made relative) and writes the ABI of what it exports to OUT: only types
# reachable from the exported symbols, declared in the public headers, with no
# paths or source lines, so that the file is the same on every checkout.
#
#   abi/dump.sh [LIBRARY] OUT    # LIBRARY: basecommand (the default), basecommand_journal, basecommand_qt
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
if [ $# -eq 1 ]; then set -- basecommand "$1"; fi
library="$1"
out="$2"
case "$library" in
    basecommand) shared=build/abi/libbasecommand.so ;;
    basecommand_journal) shared=build/abi/src/journal/libbasecommand_journal.so ;;
    basecommand_qt) shared=build/abi/src/qt/libbasecommand_qt.so ;;
    *) echo "abi/dump.sh: no such library: $library" >&2; exit 2 ;;
esac
cmake --preset abi >/dev/null
cmake --build --preset abi --target "$library" >/dev/null
mkdir -p "$(dirname "$out")"
abidw --no-corpus-path --no-comp-dir-path --no-show-locs --no-architecture \
    --drop-private-types --exported-interfaces-only --type-id-style hash \
    --headers-dir include --headers-dir build/abi/include \
    --out-file "$out" "$shared"
