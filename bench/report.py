#!/usr/bin/env python3
"""Prints the benchmark table and the verdict on each target.

Reads the JSON that basecommand_bench writes (--benchmark_out), takes the median of
the repetitions where there are several, and prints per scenario and size the time
per operation of each back end, its ratio to the floor, and the allocations per
operation. Exits 0 whatever the verdicts: noise is no build failure.
"""
import json
import sys
from collections import defaultdict

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
BACKENDS = ["floor", "floor2", "raw", "base", "qt"]
TITLES = {"floor": "floor", "floor2": "floor, library's step order", "raw": "ICommand", "base": "CBaseCommand",
          "qt": "QUndoStack"}
LIMITS = {"raw": 1.15, "base": 1.3}
QT_SPEEDUP = {"execute": 2.0, "undo_all": 5.0, "redo_all": 5.0}
FLAT_LIMIT = 1.5


def load(path):
    with open(path) as stream:
        runs = json.load(stream)["benchmarks"]
    have_medians = any(run.get("aggregate_name") == "median" for run in runs)
    table = {}
    for run in runs:
        if have_medians and run.get("aggregate_name") != "median":
            continue
        if run.get("error_occurred"):
            continue
        scenario, backend, size = run["run_name"].split("/")[:3]
        ns = run["real_time"] * UNIT_NS[run["time_unit"]] / run["ops"]
        table[(scenario, int(size), backend)] = (ns, run["allocs_per_op"])
    return table


def cell(entry, floor):
    if entry is None:
        return "-"
    ns, _ = entry
    if floor is None:
        return "%.1f" % ns
    return "%.1f (%.2fx)" % (ns, ns / floor[0])


def main(path):
    table = load(path)
    rows = sorted({(s, n) for (s, n, _) in table}, key=lambda key: (order(key[0]), key[1]))
    present = [b for b in BACKENDS if any(b == k[2] for k in table)]

    head = ["scenario", "N"] + ["%s ns/op" % TITLES[b] for b in present] + ["allocs/op " + "/".join(present)]
    lines = []
    for scenario, size in rows:
        floor = table.get((scenario, size, "floor"))
        cells = [scenario, str(size)]
        for backend in present:
            entry = table.get((scenario, size, backend))
            cells.append(cell(entry, None if backend == "floor" else floor))
        cells.append(" / ".join("-" if table.get((scenario, size, b)) is None else "%.3g" % table[(scenario, size, b)][1]
                                for b in present))
        lines.append(cells)
    print_markdown(head, lines)

    misses = verdicts(table, rows)
    print()
    if misses:
        print("Targets missed in this run:")
        for miss in misses:
            print("  - " + miss)
    else:
        print("Every target met in this run.")
    return 0


def order(scenario):
    names = ["execute", "undo_all", "redo_all", "interleaved", "complex", "nested", "trim", "typing", "budget",
             "notify", "params", "destroy"]
    return names.index(scenario) if scenario in names else len(names)


def verdicts(table, rows):
    misses = []
    for scenario, size in rows:
        floor = table.get((scenario, size, "floor"))
        for backend, limit in LIMITS.items():
            entry = table.get((scenario, size, backend))
            # The history manager's scenarios have targets of their own (allocations).
            if floor and entry and entry[0] > limit * floor[0] and scenario not in ("typing", "budget"):
                misses.append("%s/%d: %s hosts at %.2fx the floor (limit %.2fx)"
                              % (scenario, size, TITLES[backend], entry[0] / floor[0], limit))
            if not entry:
                continue
            allocs = entry[1]
            if scenario in ("undo_all", "redo_all", "notify") and allocs != 0:
                misses.append("%s/%d: %s hosts allocate %.3g per operation (target 0)"
                              % (scenario, size, TITLES[backend], allocs))
            if scenario == "typing" and allocs * size > 1.0 + 1e-9:
                misses.append("typing/%d: %s hosts allocate %.3g per keystroke (only the first may, its entry)"
                              % (size, TITLES[backend], allocs))
            if scenario == "execute" and abs(allocs - 1.0) > 1e-9:
                misses.append("execute/%d: %s hosts allocate %.3g per recording (target 1)"
                              % (size, TITLES[backend], allocs))
            qt = table.get((scenario, size, "qt"))
            if scenario in QT_SPEEDUP and qt and qt[0] < QT_SPEEDUP[scenario] * entry[0]:
                misses.append("%s/%d: %s hosts only %.2fx faster than QUndoStack (target %.0fx)"
                              % (scenario, size, TITLES[backend], qt[0] / entry[0], QT_SPEEDUP[scenario]))
    sizes = defaultdict(dict)
    for (scenario, size, backend), entry in table.items():
        sizes[(scenario, backend)][size] = entry[0]
    for (scenario, backend), by_size in sorted(sizes.items()):
        if backend not in LIMITS or len(by_size) < 2 or scenario in ("notify", "params", "nested"):
            continue
        smallest, largest = min(by_size), max(by_size)
        growth = by_size[largest] / by_size[smallest]
        if growth > FLAT_LIMIT:
            misses.append("%s: %s hosts %.2fx slower per operation at N=%d than at N=%d (limit %.1fx)"
                          % (scenario, TITLES[backend], growth, largest, smallest, FLAT_LIMIT))
    return misses


def print_markdown(head, lines):
    widths = [max(len(row[i]) for row in [head] + lines) for i in range(len(head))]
    fmt = lambda row: "| " + " | ".join(value.ljust(widths[i]) for i, value in enumerate(row)) + " |"
    print(fmt(head))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for row in lines:
        print(fmt(row))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: report.py bench.json")
    sys.exit(main(sys.argv[1]))
