#!/usr/bin/env python3
"""Prints the benchmark table and the verdict on each target.

Reads the JSON that basecommand_bench writes (--benchmark_out), takes the median of
the repetitions where there are several, and prints per scenario and size the time
per operation of each back end, its ratio to the floor, and the allocations per
operation; then the scale checks (scenarios named scale_*) as time per item
against N, with a PNG plot of them when --plot is given and matplotlib is there.
Exits 0 whatever the verdicts: noise is no build failure.
"""
import argparse
import json
import math
import sys
from collections import defaultdict

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
BACKENDS = ["floor", "floor2", "raw", "base", "history", "qt"]
TITLES = {"floor": "floor", "floor2": "floor, library's step order", "raw": "ICommand", "base": "CBaseCommand",
          "history": "CHistoryUndoManager", "qt": "QUndoStack"}
# The ratios the toolkit and the core are held to: (what, scenario, numerator, denominator,
# limit, whether the ratio must stay below the limit or reach it). Sizes: every size both ran.
RATIOS = [
    ("toolkit undo / CBaseUndoManager undo", "undo_all", "history", "raw", 1.5, "max"),
    ("toolkit redo / CBaseUndoManager redo", "redo_all", "history", "raw", 1.5, "max"),
    ("merged keystroke / its floor", "typing", "raw", "floor", 2.0, "max"),
    ("QUndoStack merge / merged keystroke", "typing", "qt", "raw", 2.0, "min"),
    ("QUndoStack count limit / budgeted history", "budget", "qt", "raw", 1.0, "min"),
    ("push, ICommand hosts / contract floor", "execute", "raw", "floor2", 1.2, "max"),
    ("macro undo+redo, CBaseCommand hosts / Qt", "complex", "base", "qt", 1.0, "max"),
    ("visible view update / QUndoView", "scale_view", "base", "qt", 2.0, "max"),
]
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


def main(path, plot=None):
    table = load(path)
    scale = {key: value for key, value in table.items() if key[0].startswith("scale_")}
    table = {key: value for key, value in table.items() if not key[0].startswith("scale_")}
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
    misses += print_ratios({**table, **scale})
    if scale:
        print()
        misses += print_scale(scale)
        if plot:
            write_plot(scale, plot)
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


def print_ratios(table):
    head = ["ratio", "N", "value", "target", "met"]
    lines = []
    misses = []
    for what, scenario, top, bottom, limit, kind in RATIOS:
        sizes = sorted({n for (s, n, b) in table if s == scenario and b == top} &
                       {n for (s, n, b) in table if s == scenario and b == bottom})
        for size in sizes:
            value = table[(scenario, size, top)][0] / table[(scenario, size, bottom)][0]
            met = value <= limit if kind == "max" else value >= limit
            lines.append([what, str(size), "%.2fx" % value, ("<= " if kind == "max" else ">= ") + "%.1fx" % limit,
                          "yes" if met else "NO"])
            if not met:
                misses.append("%s at N=%d: %.2fx (target %s %.1fx)"
                              % (what, size, value, "at most" if kind == "max" else "at least", limit))
    if lines:
        print_markdown(head, lines)
    return misses


# What one item of a scale check is; the view's cost per change is divided by its rows.
SCALE_ITEMS = {"scale_entry_sweep": "entry read", "scale_linked_join": "document joined, undone, redone",
               "scale_linked_blockers": "blocker query or refused undo", "scale_view": "row per change",
               "scale_state_sweep": "state read"}


def per_item(scenario, size, ns):
    return ns / size if scenario == "scale_view" else ns


def scale_series(scale):
    series = defaultdict(dict)
    for (scenario, size, backend), (ns, _) in scale.items():
        series[(scenario, backend)][size] = per_item(scenario, size, ns)
    return series


def print_scale(scale):
    """Time per item at each N; an item costing more at a larger N than N log N allows is a miss."""
    series = scale_series(scale)
    sizes = sorted({size for by_size in series.values() for size in by_size})
    head = ["scale check", "back end", "item"] + ["ns/item N=%d" % size for size in sizes] + ["growth"]
    lines = []
    misses = []
    for (scenario, backend), by_size in sorted(series.items()):
        smallest, largest = min(by_size), max(by_size)
        growth = by_size[largest] / by_size[smallest]
        # Per item, N log N total allows a growth of log N; 1.5x on top for noise.
        allowed = 1.5 * math.log(largest) / math.log(smallest)
        lines.append([scenario, TITLES.get(backend, backend), SCALE_ITEMS.get(scenario, "item")]
                     + ["%.1f" % by_size[size] if size in by_size else "-" for size in sizes]
                     + ["%.2fx" % growth])
        if growth > allowed:
            misses.append("%s/%s: %.2fx the time per item at N=%d than at N=%d (N log N allows %.2fx)"
                          % (scenario, backend, growth, largest, smallest, allowed))
    print_markdown(head, lines)
    return misses


def write_plot(scale, path):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("(no plot: matplotlib is not installed for %s)" % sys.executable)
        return
    figure, axes = plt.subplots(figsize=(7, 4.5))
    for (scenario, backend), by_size in sorted(scale_series(scale).items()):
        sizes = sorted(by_size)
        axes.plot(sizes, [by_size[size] for size in sizes], marker="o",
                  label="%s (%s)" % (scenario[len("scale_"):], TITLES.get(backend, backend)))
    axes.set_xscale("log")
    axes.set_yscale("log")
    axes.set_xlabel("N")
    axes.set_ylabel("ns per item")
    axes.set_title("Time per item against N: flat means linear in N")
    axes.grid(True, which="both", alpha=0.3)
    axes.legend(fontsize="small")
    figure.tight_layout()
    figure.savefig(path, dpi=100)
    print("plot written to %s" % path)


def print_markdown(head, lines):
    widths = [max(len(row[i]) for row in [head] + lines) for i in range(len(head))]
    fmt = lambda row: "| " + " | ".join(value.ljust(widths[i]) for i, value in enumerate(row)) + " |"
    print(fmt(head))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for row in lines:
        print(fmt(row))


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("json", help="the output of basecommand_bench --benchmark_out")
    parser.add_argument("--plot", metavar="PNG", help="writes the scale checks' plot here (needs matplotlib)")
    arguments = parser.parse_args()
    sys.exit(main(arguments.json, arguments.plot))
