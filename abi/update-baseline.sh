#!/usr/bin/env bash
# Rewrites abi/basecommand.abi from the current sources. Only for a deliberate
# change of the binary interface; one that breaks hosts also bumps the major version.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
abi/dump.sh abi/basecommand.abi
echo "abi/basecommand.abi rewritten; review it with git diff and commit it"
