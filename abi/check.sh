#!/usr/bin/env bash
# Compares each library's ABI with its baseline, abi/LIBRARY.abi. The classes hosts
# were built against may not change at all; the toolkit and the add-ons (journal,
# Qt) may only grow: functions added, nothing removed or changed. Anything else fails.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source abi/libraries.sh
core='ICommandParam|ICommandParamTranslator|IParamIterator|ICommand|RefCountedAutoPtr|CBaseCommand|CInternalCommandUnlock|ICommandManager|ICommandManagerSink|IApplicationCommandManager|CBaseCommandManager|ApplicationComplexCommandMaker|IUndoManager|CBaseUndoManager'

fail() {
    echo "$1" >&2
    echo "A deliberate change: abi/update-baseline.sh $2, and a new major version if it breaks hosts." >&2
    exit 1
}

for library in "${abi_libraries[@]}"; do
    baseline="abi/$library.abi"
    current="build/abi/current-$library.abi"
    echo "--- $library"
    abi/dump.sh "$library" "$current"
    status=0
    report="$(abidiff "$baseline" "$current")" || status=$?
    printf '%s\n' "$report"
    if [ "$status" -eq 0 ]; then
        echo "ABI unchanged against $baseline"
        continue
    fi
    # abidiff's status bits: 1 error, 2 usage, 4 a change, 8 an incompatible change.
    [ $((status & 3)) -eq 0 ] || fail "abidiff could not compare the ABIs of $library." "$library"
    [ $((status & 8)) -eq 0 ] || fail "The ABI changed incompatibly against $baseline (abidiff above)." "$library"
    # Compatible changes: only additions, and none to the classes of the core.
    if printf '%s\n' "$report" | grep -E '^(Functions|Variables) changes summary:' | grep -qvE ' 0 Removed, 0 Changed'; then
        fail "Only additions are allowed in $library: something was removed or changed (abidiff above)." "$library"
    fi
    if printf '%s\n' "$report" | grep -E "^\s*\[A\]" | c++filt | grep -qE "kest::fwk::($core)(<[^>]*>)?::"; then
        fail "A class of the core gained a member (abidiff above): its interface is fixed." "$library"
    fi
    echo "ABI against $baseline: additions only"
done
