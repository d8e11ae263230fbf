#!/usr/bin/env python3
"""The report's page (report.md) drawn from the model of fixed raw outputs
(report-fixture/): the machine, the table, which routine is faster and what
to trust, each said as the model holds it.

Usage: markdown_tests.py SCRIPTS_DIR BUILD_DIR VERSION [unittest arguments]
"""
import json
import os
import sys

from report_fixtures import FIXTURE, Folders, main


class Page(Folders):
    """report.md from fixed raw outputs."""

    def test_markdown_gives_the_machine_the_table_the_comparison_and_what_to_trust(self):
        _, text = self.report_from(FIXTURE)
        self.assertTrue(text.startswith("# sumbench quick report: AMD EPYC, virtual machine, "
                                        "2026-12-20 18:25 UTC\n"), text[:200])
        self.assertIn("| counter step | 26.00 ticks |", text)
        self.assertIn("| empty CPUID+RDTSC sample | min 9,776, median 11,284 ticks |", text)
        # Every column says its unit; the page leads to its other files.
        self.assertIn("| line | latency view: core cycles (95% interval) | latency view: ticks "
                      "(95% interval) | program (3 runs), ticks: median, min … max, sd | "
                      "amortised (5 repetitions), ticks per call: median, min … max | "
                      "instructions per call |", text)
        for other in ("report.svg", "report.json", "raw/"):
            self.assertIn(f"]({other})", text)
        self.assertIn("| looped (loop over blocks), n = 99 | 71.5 (66.5 … 76.5) unstable | "
                      "54.1 (49.0 … 59.2) | 52, -130 … 78, sd 113 | 37.5, 36.1 … 38.9 | 170 |",
                      text)
        self.assertIn("- n = 99: closed is 1.24x faster than looped in core cycles (95% interval "
                      "1.20–1.28)", text)
        trust = text.split("## What to trust here\n\n")[1]
        self.assertIn("CPUID is intercepted here", trust)
        self.assertIn("trust the latency view", trust)
        self.assertIn("(add and imul, 15 to 300 cycles)", trust)
        self.assertIn("Out of bounds: imul x5 read 13.5 cycles for 15 (below its cycles)", trust)
        # A short list, a point a line.
        self.assertIn("\n- Held in this sitting: the amortised view (repetitions within 1.5 times "
                      "of each other), the instruction counts (exact).\n- Did not hold: the "
                      "latency view (looped at 99 unstable; a chain of known cost out of "
                      "bounds).\n", trust)
        self.assertIn("\n- This is a quick report", trust)
        self.assertTrue(all(line.startswith("- ") for line in trust.strip().splitlines()))

    def test_the_chains_fit_and_the_floor_are_said(self):
        raw = self.raw_copy()
        with open(os.path.join(raw, "latency.json"), encoding="utf-8") as source:
            latency = json.load(source)
        latency["calibration"].insert(0, dict(latency["calibration"][0], count=4,
                                              expected_cycles=4.0, cycles=12.1,
                                              reads="hidden"))
        latency["calibration_fit"] = {"slope": 1.0094, "intercept_cycles": 0.16,
                                      "largest_residual_cycles": -5.81, "off": True}
        with open(os.path.join(raw, "latency.json"), "w", encoding="utf-8") as target:
            json.dump(latency, target)
        report, text = self.report_from(raw)
        self.assertEqual(report["machine"]["calibration_fit"]["slope"], 1.0094)
        trust = text.split("## What to trust here\n\n")[1]
        # The range of the chains leaves the one under the floor out.
        self.assertIn("(add and imul, 15 to 300 cycles)", trust)
        self.assertIn("Fitted against their cost they read 1.009 cycles a cycle, the furthest "
                      "-5.8 cycles from the others' fit.", trust)
        self.assertIn("A chain of 4 add instructions (4 cycles of work) read 12.1 cycles, as a "
                      "call with little work does: work under a call's floor hides", trust)
        self.assertNotIn("Batches at two levels", trust)

    def test_batches_at_two_levels_are_said(self):
        raw = self.raw_copy()
        with open(os.path.join(raw, "latency.json"), encoding="utf-8") as source:
            latency = json.load(source)
        latency["lines"][1]["levels"] = [{"ticks": 43.0, "cycles": 60.1, "share": 0.2},
                                         {"ticks": 64.0, "cycles": 89.4, "share": 0.8}]
        latency["lines"][3]["levels"] = [{"ticks": 43.0, "cycles": 57.7, "share": 1.0}]
        with open(os.path.join(raw, "latency.json"), "w", encoding="utf-8") as target:
            json.dump(latency, target)
        report, text = self.report_from(raw)
        self.assertEqual(len(report["lines"][1]["latency"]["levels"]), 2)
        self.assertIn("- Batches at two levels in the latency view (looped at 99 60.1 cycles "
                      "(20%) and 89.4 cycles (80%)): the branches predicted well or not", text)

    def test_the_routines_and_the_calibration_are_said_as_the_view_judged_them(self):
        raw = self.raw_copy()
        with open(os.path.join(raw, "latency.json"), encoding="utf-8") as source:
            latency = json.load(source)
        # An interval that holds 1: neither is faster, whatever the means.
        latency["comparisons"][1].update(lower="closed", faster=None, ratio=1.012,
                                         ci95=[0.991, 1.033])
        latency["calibration_problems"] = [
            {"kind": "reading", "instruction": "imul", "count": 5, "reads": "no_estimate",
             "cycles": None, "expected_cycles": 15.0},
            {"kind": "slope", "slope": 1.0213, "tolerance": 0.01},
            {"kind": "residual", "instruction": "add", "count": 240, "residual_cycles": -1.234,
             "tolerance_cycles": 0.5}]
        with open(os.path.join(raw, "latency.json"), "w", encoding="utf-8") as target:
            json.dump(latency, target)
        report, text = self.report_from(raw)
        self.assertEqual(report["comparisons"][1]["faster"], None)
        self.assertIn("- n = 99: neither looped nor closed is faster: looped takes 1.01x closed's "
                      "in core cycles (95% interval 0.99–1.03)", text)
        self.assertIn("- n = 0: looped is 1.70x faster than closed", text)
        self.assertIn("Out of bounds: imul x5 gave no estimate; the chains' fit has a slope of "
                      "1.021, more than 1% from 1; add x240 read -1.23 cycles from the chains' "
                      "fit (tolerance 0.50): the latency view's figures", text)
        self.assertTrue(report["machine"]["calibration_off"])


if __name__ == "__main__":
    main(sys.modules[__name__])
