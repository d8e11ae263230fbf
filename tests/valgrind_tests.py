#!/usr/bin/env python3
"""What Valgrind shows of the built kernels and program: exact instruction
counts of one kernel call (through scripts/count-instructions), and the whole
program under memcheck with no terminal.

Usage: valgrind_tests.py BUILD_DIR PROGRAM [unittest arguments]
Exits with 77 (skipped) when valgrind is not installed.
"""
import json
import os
import shutil
import subprocess
import sys
import unittest

import test_listing
from program_output import output_fault


BUILD_DIR = None
PROGRAM = None
COUNT_INSTRUCTIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts",
                                  "count-instructions")


def count_instructions():
    run = subprocess.run([COUNT_INSTRUCTIONS, BUILD_DIR, "--json"], capture_output=True,
                         text=True, check=False, stdin=subprocess.DEVNULL)
    if run.returncode != 0:
        raise AssertionError(f"count-instructions failed: {run.stderr}")
    return run.stdout


class InstructionCounts(unittest.TestCase):
    """The kernels by the growth their design states: a kernel of constant
    cost pays only for the remainder integers, one of linear cost the same for
    every further block."""

    @classmethod
    def setUpClass(cls):
        cls.output = count_instructions()
        results = json.loads(cls.output)
        counts = {kernel["name"]: {} for kernel in results["kernels"]}
        for count in results["counts"]:
            counts[count["kernel"]][count["n"]] = count["instructions"]
        cls.by_growth = {growth: {kernel["name"]: counts[kernel["name"]]
                                  for kernel in results["kernels"]
                                  if kernel["growth"] == growth}
                         for growth in ("constant", "linear")}
        cls.fit = results["fit"]
        cls.block = results["block_length"]

    def kernels_of(self, growth):
        kernels = self.by_growth[growth]
        if not kernels:
            self.skipTest(f"no kernel of {growth} cost in the table")
        return kernels.items()

    def test_counts_repeat_exactly(self):
        self.assertEqual(count_instructions(), self.output)

    def test_constant_cost_is_nothing_per_block(self):
        block = self.block
        for name, counts in self.kernels_of("constant"):
            with self.subTest(kernel=name):
                for n in (block, block + 1, block + 9, block + 14):
                    for k in (1, 2, 3, 5):
                        if n + block * k in counts:
                            self.assertEqual(counts[n + block * k], counts[n], f"n = {n}, k = {k}")
                many_blocks = max(n for n in counts if n % block == 0)
                self.assertGreater(many_blocks // block, 1000)
                self.assertEqual(counts[many_blocks], counts[block])
                self.assertEqual(self.fit[name]["per_block"], 0)

    def test_constant_cost_pays_only_for_the_remainder_integers(self):
        block = self.block
        for name, counts in self.kernels_of("constant"):
            with self.subTest(kernel=name):
                # The same remainder costs the same over any whole blocks;
                # more remainder integers cost more.
                for r in (1, 9, 14):
                    self.assertEqual(counts[2 * block + r] - counts[2 * block],
                                     counts[block + r] - counts[block], f"r = {r}")
                self.assertLess(counts[block], counts[block + 1])
                self.assertLess(counts[block + 1], counts[block + 9])
                self.assertLess(counts[block + 9], counts[block + 14])

    def test_linear_cost_is_the_same_for_every_further_block(self):
        block = self.block
        for name, counts in self.kernels_of("linear"):
            with self.subTest(kernel=name):
                per_block = counts[2 * block] - counts[block]
                self.assertGreater(per_block, 0, "the block loop is gone")
                for k in (2, 3):
                    self.assertEqual(counts[block * (k + 1)] - counts[block * k], per_block,
                                     f"k = {k}")
                many_blocks = max(n for n in counts if n % block == 0)
                for low, high in ((4 * block, 6 * block), (block, many_blocks)):
                    blocks = (high - low) // block
                    self.assertEqual(counts[high] - counts[low], blocks * per_block,
                                     f"{low} to {high}")
                self.assertEqual(self.fit[name]["per_block"], per_block)


class Memcheck(unittest.TestCase):
    def test_whole_program_is_clean_and_allocates_nothing(self):
        run = subprocess.run(
            ["valgrind", "--error-exitcode=99", "--leak-check=full", PROGRAM],
            stdin=subprocess.DEVNULL, capture_output=True, start_new_session=True, check=False)
        report = run.stderr.decode(errors="replace")
        if "Fatal error at startup: a function redirection" in report:
            # 32-bit memcheck needs the C library's symbols, which Debian
            # ships apart.
            self.skipTest("memcheck cannot start here: install libc6-dbg for this architecture "
                          "(libc6-dbg:i386 for the i386 build)")
        self.assertEqual(run.returncode, 0, report)
        self.assertEqual(output_fault(run.stdout, b"\n"), "")
        self.assertIn("ERROR SUMMARY: 0 errors", report)
        self.assertIn("total heap usage: 0 allocs", report)


if __name__ == "__main__":
    test_listing.list_cases_if_asked(sys.modules[__name__])
    if shutil.which("valgrind") is None:
        print("valgrind not installed (apt-get install valgrind): skipped")
        sys.exit(test_listing.SKIPPED)
    BUILD_DIR, PROGRAM = sys.argv[1], sys.argv[2]
    test_listing.run_cases(sys.argv[3:])
