"""Runs sumbench N times with no terminal, one run after another, and prints
for each of its cycle-report lines the minimum, median, maximum, mean and
standard deviation over the runs.

Each run takes its settling pause and a little more; on a terminal, progress
goes to standard error. PROGRAM is the sumbench of the build folder named
with --build-dir, else build/default/sumbench in the source tree, and the
installed sumbench when this script is installed. Its lines are named by the
kernels and counts its build's latency view describes (the one of
--build-dir, else the one beside PROGRAM, else the one at hand).
"""
import json
import math
import os
import re
import statistics
import sys
import time

from sumbench.children import how_it_ended, last_words, run_child
from sumbench.cli import (
    ArgumentParser, MAX_RUNS, clear_progress, positive_count, show_progress, show_time_taken)
from sumbench.errors import Failure
from sumbench.description import description_for, run_seconds


from sumbench.locations import find_executable


NAME = "sumbench-repeat-runs"
REPORT_LINE = re.compile(r"^([0-9]+)\t(-?[0-9]+) cycles$")


def program_lines(description):
    """(kernel, n) of each of the program's report lines, in its order."""
    return [(block["kernel"], block["n"]) for block in description["blocks"]]


def report_of(program, lines):
    """The figures of one run, one for each of `lines`, whose counts the
    program's lines must name in that order."""
    # A new session and no standard input: the key wait ends at once.
    run = run_child([program])
    if run.returncode != 0:
        raise Failure(f"{program} {how_it_ended(run.returncode)}: "
                      f"{last_words(run.stderr)}")
    found = [(int(m.group(1)), int(m.group(2)))
             for m in map(REPORT_LINE.match, run.stdout.splitlines()) if m]
    if len(found) != len(lines):
        raise Failure(f"{program} printed {len(found)} report lines, not {len(lines)}")
    counts, wanted = [n for n, _ in found], [n for _, n in lines]
    if counts != wanted:
        raise Failure(f"{program} printed lines at counts {','.join(map(str, counts))}, where "
                      f"its build describes {','.join(map(str, wanted))}")
    return [figure for _, figure in found]


def summary(column):
    return {"min": min(column), "median": statistics.median(column), "max": max(column),
            "mean": statistics.fmean(column),
            "sd": statistics.stdev(column) if len(column) > 1 else 0.0}


def print_table(program, results, lines):
    runs = "1 run" if len(results) == 1 else f"{len(results)} runs"
    print(f"{runs} of {os.path.normpath(program)}, in ticks")
    print(f"{'line':<14}{'min':>8}{'median':>10}{'max':>8}{'mean':>10}{'sd':>9}")
    for line in lines:
        label = f"{line['kernel']} at {line['n']}"
        print(f"{label:<14}{line['min']:>8}{line['median']:>10g}{line['max']:>8}"
              f"{line['mean']:>10.1f}{line['sd']:>9.1f}")


def repeat_runs(program, runs, on_run=None, description=None, build_dir=None):
    """The program's figures over `runs` runs, as --json prints them, its
    lines named by `description` (by default, that of `build_dir`, else of
    the program's own build); on_run(k) is called before run k (from 1)."""
    lines = program_lines(description or description_for(program, build_dir))
    results = []
    for run in range(1, runs + 1):
        if on_run:
            on_run(run)
        results.append(report_of(program, lines))
    lines = [dict(kernel=kernel, n=n, **summary([result[i] for result in results]))
             for i, (kernel, n) in enumerate(lines)]
    return {"program": os.path.normpath(program), "runs": results, "lines": lines}


def main():
    parser = ArgumentParser(NAME, __doc__)
    parser.add_argument("--json", action="store_true",
                        help="print one JSON object: the program, every run's figures, "
                             "and each line's statistics")
    parser.add_argument("--build-dir", metavar="DIR",
                        help="the build folder to take the program and its latency view from "
                             "(default: PROGRAM's own, or the build/default of the source tree, "
                             "or the installed ones)")
    parser.add_argument("runs", metavar="N", type=positive_count,
                        help=f"how many runs (1 to {MAX_RUNS})")
    parser.add_argument("program", metavar="PROGRAM", nargs="?",
                        help="the program to run (default: the sumbench at hand)")
    arguments = parser.parse_args()
    program = arguments.program or find_executable("sumbench", arguments.build_dir)
    if not os.path.isfile(program) or not os.access(program, os.X_OK):
        raise Failure(f"{program}: not an executable program (build it first)")
    description = description_for(program, arguments.build_dir)
    started = time.monotonic()

    def show(run):
        # The time left at the pace of the runs so far, and before the first
        # at the length its build describes.
        done = run - 1
        each = (time.monotonic() - started) / done if done else \
            run_seconds(description)
        left = math.ceil(each * (arguments.runs - done))
        show_progress(f"{NAME}: run {run} of {arguments.runs}, about {left} s left")

    found = repeat_runs(program, arguments.runs, show, description)
    clear_progress()
    show_time_taken(f"{NAME}: {arguments.runs} "
                                 f"{'run' if arguments.runs == 1 else 'runs'} took "
                                 f"{time.monotonic() - started:.0f} s")
    if arguments.json:
        json.dump(found, sys.stdout, indent=2)
        print()
    else:
        print_table(program, found["runs"], found["lines"])


