#!/usr/bin/env bash
# Rewrites abi/LIBRARY.abi from the current sources, for each library given or for
# all of them. Only for a deliberate change of a binary interface; one that breaks
# hosts also bumps the major version.
#
#   abi/update-baseline.sh [LIBRARY...]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source abi/libraries.sh
[ $# -gt 0 ] || set -- "${abi_libraries[@]}"
for library in "$@"; do
    abi/dump.sh "$library" "abi/$library.abi"
    echo "abi/$library.abi rewritten"
done
echo "review the baselines with git diff and commit them"
