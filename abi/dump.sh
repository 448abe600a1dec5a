#!/usr/bin/env bash
# Builds the library in the `abi` preset (g++, fixed flags, debug information,
# source paths made relative) and writes the ABI of what it exports to $1: only
# types reachable from the exported symbols, declared in the public headers, with
# no paths or source lines, so that the file is the same on every checkout.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
cmake --preset abi >/dev/null
cmake --build --preset abi >/dev/null
abidw --no-corpus-path --no-comp-dir-path --no-show-locs --no-architecture \
    --drop-private-types --exported-interfaces-only --type-id-style hash \
    --headers-dir include --headers-dir build/abi/include \
    --out-file "$1" build/abi/libbasecommand.so
