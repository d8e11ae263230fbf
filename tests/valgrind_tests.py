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


SKIPPED = 77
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
    @classmethod
    def setUpClass(cls):
        cls.output = count_instructions()
        results = json.loads(cls.output)
        of_kernel = lambda kernel: {c["n"]: c["instructions"] for c in results["counts"]
                                    if c["kernel"] == kernel}
        cls.looped, cls.closed = of_kernel("looped"), of_kernel("closed")
        cls.fit = results["fit"]
        cls.block = results["block_length"]

    def test_counts_repeat_exactly(self):
        self.assertEqual(count_instructions(), self.output)

    def test_closed_form_costs_nothing_per_block(self):
        closed = self.closed
        for n in (15, 16, 24, 29):
            for k in (1, 2, 3, 5):
                if n + self.block * k in closed:
                    self.assertEqual(closed[n + self.block * k], closed[n], f"n = {n}, k = {k}")
        self.assertEqual(closed[1000005], closed[15])
        self.assertEqual(self.fit["closed"]["per_block"], 0)

    def test_closed_form_pays_only_for_the_remainder_integers(self):
        closed = self.closed
        # The same remainder costs the same over any whole blocks; more
        # remainder integers cost more.
        for r in (1, 9, 14):
            self.assertEqual(closed[30 + r] - closed[30], closed[15 + r] - closed[15], f"r = {r}")
        self.assertLess(closed[15], closed[16])
        self.assertLess(closed[16], closed[24])
        self.assertLess(closed[24], closed[29])

    def test_loop_form_pays_the_same_for_every_further_block(self):
        looped = self.looped
        per_block = looped[30] - looped[15]
        self.assertGreater(per_block, 0, "the block loop is gone")
        for k in (2, 3):
            self.assertEqual(looped[self.block * (k + 1)] - looped[self.block * k], per_block, f"k = {k}")
        for low, high in ((60, 90), (15, 1000005)):
            blocks = (high - low) // self.block
            self.assertEqual(looped[high] - looped[low], blocks * per_block, f"{low} to {high}")
        self.assertEqual(self.fit["looped"]["per_block"], per_block)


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
        sys.exit(SKIPPED)
    BUILD_DIR, PROGRAM = sys.argv[1], sys.argv[2]
    outcome = unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2, exit=False).result
    if not outcome.wasSuccessful():
        sys.exit(1)
    sys.exit(SKIPPED if outcome.skipped and len(outcome.skipped) == outcome.testsRun else 0)
