#!/usr/bin/env python3
"""Counts the instructions per operation of each benchmark under callgrind.

A noise-free cross-check of the timings: every benchmark matching the filter runs
one iteration under valgrind, which counts only the measured region (set-up and
tear-down excluded). Prints instructions per operation and the ratio to the floor.

usage: callgrind_report.py path/to/basecommand_bench [filter]
"""
import json
import os
import subprocess
import sys
import tempfile

SMALLEST = r"/(1024|1|8)/|^nested/"


def run(binary, name, workdir):
    out = os.path.join(workdir, "callgrind.out")
    result = subprocess.run(
        ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, "--toggle-collect=*measuredRegion*",
         binary, "--benchmark_filter=^" + name + "$", "--benchmark_min_time=0", "--benchmark_format=json"],
        check=True, capture_output=True, text=True)
    run_info = json.loads(result.stdout)["benchmarks"][0]
    with open(out) as stream:
        total = next(int(line.split()[1]) for line in stream if line.startswith(("summary:", "totals:")))
    return total / (run_info["iterations"] * run_info["ops"])


def main(binary, pattern):
    listed = subprocess.run([binary, "--benchmark_list_tests", "--benchmark_filter=" + pattern], check=True,
                            capture_output=True, text=True).stdout.split()
    counts = {}
    with tempfile.TemporaryDirectory() as workdir:
        for name in listed:
            scenario, backend, size = name.split("/")[:3]
            counts[(scenario, int(size), backend)] = run(binary, name, workdir)
    backends = [b for b in ["floor", "raw", "base", "qt"] if any(k[2] == b for k in counts)]
    print("| scenario | N | " + " | ".join(b + " Ir/op" for b in backends) + " |")
    print("|---|---|" + "---|" * len(backends))
    for scenario, size in sorted({(s, n) for s, n, _ in counts}, key=lambda k: (listed_order(listed, k[0]), k[1])):
        floor = counts.get((scenario, size, "floor"))
        cells = []
        for backend in backends:
            value = counts.get((scenario, size, backend))
            if value is None:
                cells.append("-")
            elif backend == "floor" or not floor:
                cells.append("%.0f" % value)
            else:
                cells.append("%.0f (%.2fx)" % (value, value / floor))
        print("| %s | %d | %s |" % (scenario, size, " | ".join(cells)))
    return 0


def listed_order(listed, scenario):
    return next(i for i, name in enumerate(listed) if name.startswith(scenario + "/"))


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2] if len(sys.argv) == 3 else SMALLEST))
