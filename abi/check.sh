#!/usr/bin/env bash
# Fails when the library's ABI differs in any way from abi/basecommand.abi.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
abi/dump.sh build/abi/current.abi
if ! abidiff abi/basecommand.abi build/abi/current.abi; then
    echo "The ABI differs from abi/basecommand.abi (abidiff above)." >&2
    echo "A deliberate change: abi/update-baseline.sh, and a new major version if it breaks hosts." >&2
    exit 1
fi
echo "ABI unchanged against abi/basecommand.abi"
