#!/usr/bin/env python3
"""A sitting: its progress line, and one real quick report end to end, with
the instruction counter's driver missing.

Usage: sitting_tests.py SCRIPTS_DIR BUILD_DIR VERSION [unittest arguments]
"""
import json
import os
import shutil
import statistics
import sys
import types
import unittest

from described import description_of, every_line, program_lines
from report_fixtures import (
    BUILT, Folders, TOP_KEYS, main, package_module, run_report)


class ProgressLine(unittest.TestCase):
    def test_time_left_is_the_plan_less_the_time_taken(self):
        report = package_module("sitting")
        now = [100.0]
        shown = []
        report.time = types.SimpleNamespace(monotonic=lambda: now[0])
        report.show_progress = shown.append
        report.clear_progress = lambda: None
        progress = report.Progress([("first", 10), ("second", 20), ("third", 5)])
        progress.start("first")
        now[0] += 4
        progress.show()
        now[0] += 10  # longer than planned: nothing of it is left
        progress.show()
        progress.start("second", 30)  # planned again once it is known better
        now[0] += 12.5
        progress.show(" (run 2)")
        self.assertEqual(shown, ["sumbench-report: first, about 35 s left",
                                 "sumbench-report: first, about 31 s left",
                                 "sumbench-report: first, about 25 s left",
                                 "sumbench-report: second, about 35 s left",
                                 "sumbench-report: second (run 2), about 23 s left"])


class QuickSitting(Folders):
    def test_a_real_quick_report_without_the_instruction_counter(self):
        # A build folder with everything but the instruction counter's driver.
        build = self.path("build")
        os.makedirs(os.path.join(build, "bench"))
        # The program as the build gives it to tests (without its pause where it can).
        os.symlink(os.environ.get("SUMBENCH_TEST_PROGRAM", os.path.join(BUILT.build_dir, "sumbench")),
                   os.path.join(build, "sumbench"))
        for companion in ("sumbench-latency", "sumbench-crosscheck"):
            source = os.path.join(BUILT.build_dir, "bench", companion)
            if os.path.exists(source):
                os.symlink(source, os.path.join(build, "bench", companion))
        # As configuring left it: the driver configured, just not built.
        with open(os.path.join(build, "bench", "companions.json"), "w", encoding="utf-8") as notes:
            json.dump({"sumbench-one-call": {"configured": True}}, notes)
        run = run_report(["--quick", "--build-dir", build, self.path("out")])
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(self.path("out", "report.json"), encoding="utf-8") as source:
            report = json.load(source)
        self.assertLessEqual(TOP_KEYS, set(report))
        self.assertTrue(report["quick"])
        # Every kernel the build describes at the program's counts; the
        # program's column where the program has the line.
        description = description_of([os.path.join(build, "bench", "sumbench-latency")])
        self.assertEqual([(line["kernel"], line["n"]) for line in report["lines"]],
                         every_line(description))
        for line in report["lines"]:
            with self.subTest(kernel=line["kernel"], n=line["n"]):
                if (line["kernel"], line["n"]) in program_lines(description):
                    self.assertEqual(line["program"]["runs"], 3)
                else:
                    self.assertIsNone(line["program"])
                low, high = line["latency"]["ci95_ticks"]
                self.assertLessEqual(low, line["latency"]["mean_ticks"])
                self.assertLessEqual(line["latency"]["mean_ticks"], high)
                self.assertIsNone(line["instructions"])
        # The latency view's rounds took every processor the report had in
        # turn (or stayed where the system ran them, with fewer than four),
        # while the other views ran pinned to one.
        allowed = sorted(os.sched_getaffinity(0))
        with open(self.path("out", "raw", "latency.json"), encoding="utf-8") as source:
            latency = json.load(source)
        self.assertEqual(latency["processors"], allowed if len(allowed) >= 4 else [])
        # It ran as six processes, one after another, each line's figure
        # the mean of theirs.
        self.assertEqual(latency["processes"], 6)
        for line in latency["lines"]:
            self.assertEqual(len(line["process_cycles"]), 6)
            self.assertAlmostEqual(line["cycles"], statistics.fmean(line["process_cycles"]),
                                   delta=0.001)
        self.assertIn("| the latency view's figures are | warm, each sample after 8 more of "
                      "the same routine at its count: 6 processes of 1.667 s, one after "
                      "another |", run.stdout)
        self.assertEqual(report["state"], {"name": "warm", "warm_samples": 8, "processes": 6,
                                           "process_seconds": 1.667, "samples": None})
        # The report asks for Valgrind before it looks for the driver.
        why = f"not built yet: cmake --build {build}" if shutil.which("valgrind") else \
            "Valgrind is not installed: "
        self.assertIn(f"- Not in this report: the instruction counts (Valgrind): {why}",
                      run.stdout)
        self.assertEqual(sorted(os.listdir(self.path("out", "raw"))),
                         sorted(["machine.json", "program.json", "latency.json"] +
                                (["crosscheck.json"] if report["lines"][0]["amortised"]
                                 else [])))


if __name__ == "__main__":
    main(sys.modules[__name__])
