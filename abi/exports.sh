#!/usr/bin/env bash
# The names that a build of the library exports: the defined symbols of its dynamic
# symbol table, demangled, each once, without addresses and symbol types (g++ and
# clang++ differ in those and in emitting both constructor variants of an abstract
# class, not in the names).
#
#   abi/exports.sh build/test/libbasecommandd.so > abi/exports.txt    # after a deliberate change
#   abi/exports.sh --check build/test/libbasecommandd.so              # what the test runs
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

exports() {
    "${NM:-nm}" -D --defined-only -C "$1" | sed -E 's/^[0-9a-fA-F]* *[A-Za-z] //' | LC_ALL=C sort -u
}

if [ "${1:-}" = "--check" ]; then
    if ! diff -u "$here/exports.txt" <(exports "$2"); then
        echo "The library's exports differ from abi/exports.txt (- listed, + exported)." >&2
        echo "If the change is deliberate: abi/exports.sh $2 > abi/exports.txt" >&2
        exit 1
    fi
else
    exports "$1"
fi
