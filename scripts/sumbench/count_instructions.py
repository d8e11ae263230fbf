"""Counts, with Valgrind's callgrind, the instructions that exactly one call of
each sum kernel executes (the routine and whatever it calls, nothing of the
process around it), for a list of counts n, and fits the cost model.

The counts are exact and the same on every run of the same build: they need
no performance counters, and no other load on the machine changes them. They
say nothing of latency, caches or branch prediction.

BUILD_DIR is build/default in the source tree; installed, the script uses the
installed driver.
"""
import json
import os
import re
import shutil
import sys
import tempfile

from sumbench import description as build_description
from sumbench.children import how_it_ended, run_child
from sumbench.cli import ArgumentParser
from sumbench.intervals import least_squares
from sumbench.errors import Failure
from sumbench.locations import default_build_dir, find_executable, installed_prefix


NAME = "sumbench-count-instructions"
# In blocks (of the length the driver describes): multiples show what a
# complete block costs, down to one of many blocks; the counts above one and
# two blocks show the remainder tests.
WHOLE_BLOCKS = (1, 2, 3, 4, 6, 66667)
REMAINDERS = (1, 9, 14)


def counts_for(block, program_counts, growing_counts):
    """Every count to measure, for a block of `block` integers: the program's
    and the growing counts the driver describes (those the cross-check
    times), and the counts that show a block's cost and the remainder's."""
    whole = {block * k for k in WHOLE_BLOCKS}
    partial = {block * k + r for k in (1, 2) for r in REMAINDERS if r < block}
    return tuple(sorted(set(program_counts) | set(growing_counts) | {1000} | whole | partial))


# Valgrind's own lines: "==pid== text"; a sanitizer's: "==pid==text".
PREFIXED_LINE = re.compile(r"^==[0-9]+==( ?)(.*)$")


def reason_in(stderr):
    """The driver's own last words in Valgrind's output (a line of its own or
    a sanitizer's), else Valgrind's last line."""
    own, valgrind = [], []
    for line in stderr.splitlines():
        match = PREFIXED_LINE.match(line)
        text = (match.group(2) if match else line).strip()
        if text:
            (valgrind if match and match.group(1) else own).append(text)
    return (own or valgrind or ["no message"])[-1]


def describe(driver):
    """The driver's own account: compiler, block length, the kernel table, the
    counts the program's blocks time and the growing counts."""
    description = build_description.describe(driver, reason_in)
    growing = description.get("growing_counts")
    if not isinstance(growing, list) or not growing or \
            not all(type(n) is int and n > 0 for n in growing):
        raise Failure(f"{os.path.normpath(driver)} --describe gave no growing counts")
    program_counts = {block["n"] for block in description["blocks"]}
    kernels = [(k["name"], k["label"], k["symbol"], k["growth"]) for k in description["kernels"]]
    return (description["compiler"], description["block_length"], kernels, program_counts,
            growing)


def totals_of(path):
    with open(path, encoding="utf-8") as results:
        for line in results:
            if line.startswith("totals:") or line.startswith("summary:"):
                return int(line.split()[1])
    raise ValueError("no totals")


def measure_kernel(driver, name, symbol, counts_wanted):
    """Every count of one kernel in one process: callgrind collects only
    inside the kernel (named exactly: callgrind takes one pattern to collect
    in) and dumps after each call, so that dump k holds call k."""
    command = ["valgrind", "--tool=callgrind", "--collect-atstart=no",
               f"--toggle-collect={symbol}", f"--dump-after={symbol}"]
    with tempfile.TemporaryDirectory(prefix="count-instructions-") as scratch:
        out_file = os.path.join(scratch, "callgrind.out")
        run = run_child(command + [f"--callgrind-out-file={out_file}", driver] +
                                     [word for n in counts_wanted for word in (name, str(n))])
        where = os.path.normpath(driver)
        if run.returncode != 0:
            raise Failure(f"{where} failed under valgrind "
                          f"({how_it_ended(run.returncode)}): "
                          f"{reason_in(run.stderr)}")
        if len(run.stdout.split()) != len(counts_wanted):
            raise Failure(f"{where} printed no result: {reason_in(run.stderr)}")
        counts = {}
        for index, n in enumerate(counts_wanted, start=1):
            try:
                counts[(name, n)] = totals_of(f"{out_file}.{index}")
            except (OSError, ValueError, IndexError):
                raise Failure(f"valgrind wrote no total for {name} {n} (is {symbol!r} the "
                              "kernel's name?)") from None
            if counts[(name, n)] <= 0:
                raise Failure(f"{where}: no instruction of {name} was counted "
                              f"(an instrumented build?): {reason_in(run.stderr)}")
    return counts


def measure(driver, kernels, counts_wanted):
    """Every (kernel, count), one Valgrind process a kernel."""
    counts = {}
    for name, _, symbol, _ in kernels:
        counts.update(measure_kernel(driver, name, symbol, counts_wanted))
    return counts


def tidy(value):
    value = round(value, 2)
    return int(value) if value.is_integer() else value


def fit(counts, kernels, block, counts_wanted):
    """The cost model: a fixed part, a cost per complete block (the loop
    form), and a cost per remainder integer tested (both forms). Blocks are
    fitted on the multiples of the block length above 0 (n = 0 takes a
    shorter path), the remainder on the counts just above one and two
    blocks."""
    whole = [n for n in counts_wanted if n > 0 and n % block == 0]
    partial = [n for n in counts_wanted if n % block != 0 and n // block in (1, 2)]
    model = {}
    for kernel, _, _, _ in kernels:
        per_block, fixed = least_squares([(n // block, counts[(kernel, n)]) for n in whole])
        remainder_points = [(0, 0)] + [
            (n % block, counts[(kernel, n)] - counts[(kernel, n - n % block)]) for n in partial]
        per_remainder, _ = least_squares(remainder_points)
        model[kernel] = {"fixed": tidy(fixed), "per_block": tidy(per_block),
                         "per_remainder_integer": tidy(per_remainder)}
    return model


def print_table(counts, model, build_dir, compiler, kernels, block, counts_wanted):
    print(f"Instructions executed by one call ({os.path.normpath(build_dir)}, {compiler})")
    print(f"{'n':>9}" + "".join(f"  {label:>17}" for _, label, _, _ in kernels))
    for n in counts_wanted:
        print(f"{n:>9}" + "".join(f"  {counts[(name, n)]:>17}" for name, _, _, _ in kernels))
    print()
    print(f"Fit, in instructions (n = {block}k + r, k >= 1):")
    for name, label, _, _ in kernels:
        part = model[name]
        print(f"  {label + ':':<18}{part['fixed']} + {part['per_block']} per complete block"
              f" + {part['per_remainder_integer']} per remainder integer tested")


VALGRIND_MISSING = "valgrind not found: install valgrind (apt-get install valgrind)"


def count_instructions(driver):
    """Every count of every kernel of `driver` and the fit, as --json prints
    them."""
    if shutil.which("valgrind") is None:
        raise Failure(VALGRIND_MISSING)
    compiler, block, kernels, program_counts, growing = describe(driver)
    counts_wanted = counts_for(block, program_counts, growing)
    counts = measure(driver, kernels, counts_wanted)
    return {"compiler": compiler, "block_length": block,
            "kernels": [{"name": name, "label": label, "growth": growth}
                        for name, label, _, growth in kernels],
            "counts": [{"kernel": name, "n": n, "instructions": counts[(name, n)]}
                       for n in counts_wanted for name, _, _, _ in kernels],
            "fit": fit(counts, kernels, block, counts_wanted)}


def print_found(found, build_dir):
    kernels = [(k["name"], k["label"], None, k.get("growth")) for k in found["kernels"]]
    counts = {(entry["kernel"], entry["n"]): entry["instructions"] for entry in found["counts"]}
    counts_wanted = sorted({n for _, n in counts})
    print_table(counts, found["fit"], build_dir, found["compiler"], kernels,
                found["block_length"], counts_wanted)


def main():
    parser = ArgumentParser(NAME, __doc__)
    parser.add_argument("--json", action="store_true",
                        help="print one JSON object: the compiler, every count and the fit")
    parser.add_argument("build_dir", metavar="BUILD_DIR", nargs="?",
                        help="the build folder whose driver to count")
    arguments = parser.parse_args()
    # Valgrind first: without it, nothing here can be counted whatever is built.
    if shutil.which("valgrind") is None:
        raise Failure(VALGRIND_MISSING)
    driver = find_executable("sumbench-one-call", arguments.build_dir)
    found = count_instructions(driver)
    if arguments.json:
        json.dump(found, sys.stdout, indent=2)
        print()
    else:
        print_found(found, arguments.build_dir or default_build_dir() or
                    installed_prefix())


