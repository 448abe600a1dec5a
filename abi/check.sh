#!/usr/bin/env bash
# Compares the library's ABI with abi/basecommand.abi. The classes hosts were built
# against may not change at all; the toolkit may only grow: functions added, nothing
# removed or changed. Anything else fails.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
abi/dump.sh build/abi/current.abi
status=0
report="$(abidiff abi/basecommand.abi build/abi/current.abi)" || status=$?
printf '%s\n' "$report"
if [ "$status" -eq 0 ]; then
    echo "ABI unchanged against abi/basecommand.abi"
    exit 0
fi
fail() {
    echo "$1" >&2
    echo "A deliberate change: abi/update-baseline.sh, and a new major version if it breaks hosts." >&2
    exit 1
}
# abidiff's status bits: 1 error, 2 usage, 4 a change, 8 an incompatible change.
[ $((status & 3)) -eq 0 ] || fail "abidiff could not compare the ABIs."
[ $((status & 8)) -eq 0 ] || fail "The ABI changed incompatibly against abi/basecommand.abi (abidiff above)."
# Compatible changes: only additions, and none to the classes of the core.
if printf '%s\n' "$report" | grep -E '^(Functions|Variables) changes summary:' | grep -qvE ' 0 Removed, 0 Changed'; then
    fail "Only additions are allowed: something was removed or changed (abidiff above)."
fi
core='ICommandParam|ICommandParamTranslator|IParamIterator|ICommand|RefCountedAutoPtr|CBaseCommand|CInternalCommandUnlock|ICommandManager|ICommandManagerSink|IApplicationCommandManager|CBaseCommandManager|ApplicationComplexCommandMaker|IUndoManager|CBaseUndoManager'
if printf '%s\n' "$report" | grep -E "^\s*\[A\]" | c++filt | grep -qE "kest::fwk::($core)(<[^>]*>)?::"; then
    fail "A class of the core gained a member (abidiff above): its interface is fixed."
fi
echo "ABI against abi/basecommand.abi: additions to the toolkit only"
