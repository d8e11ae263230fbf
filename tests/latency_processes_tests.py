#!/usr/bin/env python3
"""The report's latency view merged from several processes.

Usage: latency_processes_tests.py SCRIPTS_DIR BUILD_DIR VERSION [unittest arguments]
"""
import json
import math
import os
import subprocess
import statistics
import sys
import unittest

from report_fixtures import (
    BUILT, main, package_module, process_view)


class LatencyProcesses(unittest.TestCase):
    """The report's latency view merged from several processes."""

    def test_figures_levels_and_comparisons_are_taken_over_the_processes(self):
        merge = package_module("latency_processes")
        cycles = [40.0, 40.2, 60.0, 59.8, 40.1, 59.9]
        merged = merge.merged([process_view(c) for c in cycles])
        line = merged["lines"][0]
        self.assertEqual(merged["processes"], 6)
        self.assertEqual(line["process_cycles"], cycles)
        self.assertEqual((line["samples"], line["batches"]), (60, 12))
        half = package_module("intervals").t_quantile(0.975, 5) * statistics.stdev(
            cycles) / math.sqrt(6)
        self.assertEqual(line["cycles"], 50.0)
        self.assertAlmostEqual(line["ci95_cycles"][1] - 50.0, half, places=3)
        # Three processes at each of two levels: shown as levels.
        self.assertEqual(line["levels"], [{"cycles": 40.1, "share": 0.5},
                                          {"cycles": 59.9, "share": 0.5}])
        # Closed faster by 1.5 and 2.0 in two processes, looped by 1.2 in
        # another: the geometric mean of closed's advantage.
        views = [process_view(50.0, faster=f, ratio=r)
                 for f, r in (("closed", 1.5), ("closed", 2.0), ("looped", 1.2))]
        comparison = merge.merged(views)["comparisons"][0]
        self.assertEqual(comparison["faster"], "closed")
        self.assertAlmostEqual(comparison["ratio"], (1.5 * 2.0 / 1.2) ** (1 / 3), places=4)
        self.assertLess(comparison["ci95"][0], 1)
        # Processes that timed other lines are refused.
        other = process_view(50.0)
        other["lines"][0]["n"] = 98
        with self.assertRaises(merge.Failure):
            merge.merged([process_view(50.0), other])

    def test_placements_are_merged_offset_by_offset(self):
        merge = package_module("latency_processes")
        views = []
        for shift in (0.0, 1.0, 2.0):
            view = process_view(50.0 + shift)
            view["lines"][0]["placements"] = [
                {"offset": offset, "cycles": 48.0 + offset + shift,
                 "ci95_cycles": [47.5 + offset + shift, 48.5 + offset + shift]}
                for offset in range(4)]
            views.append(view)
        line = merge.merged(views)["lines"][0]
        self.assertEqual([(p["offset"], p["cycles"]) for p in line["placements"]],
                         [(0, 49.0), (1, 50.0), (2, 51.0), (3, 52.0)])
        # Student's interval over the three processes, at each offset.
        half = package_module("intervals").t_quantile(0.975, 2) / math.sqrt(3)
        self.assertAlmostEqual(line["placements"][0]["ci95_cycles"][1] - 49.0, half, places=3)
        self.assertEqual(line["placement_spread"], round(52 / 49 - 1, 4))
        # A placement one process did not read has no figure; one process
        # keeps its own intervals.
        views[1]["lines"][0]["placements"][3]["cycles"] = None
        line = merge.merged(views)["lines"][0]
        self.assertIsNone(line["placements"][3]["cycles"])
        self.assertEqual(line["placement_spread"], round(51 / 49 - 1, 4))
        self.assertEqual(merge.merged(views[:1])["lines"][0]["placements"][1]["ci95_cycles"],
                         [48.5, 49.5])

    def test_chains_are_read_from_their_merged_cycles(self):
        merge = package_module("latency_processes")
        # A chain 3 cycles off the others' fit in one process, and 1 cycle
        # the other way in two more: merged it reads right.
        def chains(long_read):
            return [("add", 20, 1, 20.0, False), ("add", 60, 1, 60.0, False),
                    ("add", 240, 1, 240.0, False), ("imul", 100, 3, long_read, False),
                    ("add", 4, 1, 12.0, True)]
        merged = merge.merged([process_view(50.0, chains(r)) for r in (303.0, 299.0, 299.0)])
        self.assertIsNone(merged["calibration_warning"])
        self.assertFalse(merged["calibration_fit"]["off"])
        self.assertEqual(merged["calibration"][4]["reads"], "hidden")
        # Off in every process: off merged, said as the view says it.
        merged = merge.merged([process_view(50.0, chains(r))
                               for r in (303.4, 303.5, 303.6, 303.5)])
        self.assertTrue(merged["calibration_fit"]["off"])
        self.assertEqual(merged["calibration_warning"],
                         "imul x100 read 303.5 cycles for 300 (well above its cycles); "
                         "imul x100 read +3.50 cycles from the chains' fit (tolerance 0.50)")
        # One cycle off, where the processes agree to a tenth: caught; where
        # they spread over cycles, the chain's tolerance is twice its
        # interval.
        for reads, off in (((300.9, 301.0, 301.1, 301.0), True),
                           ((299.0, 303.0, 299.0, 303.0), False)):
            with self.subTest(reads=reads):
                merged = merge.merged([process_view(50.0, chains(r)) for r in reads])
                self.assertEqual(merged["calibration_fit"]["off"], off)
        merged = merge.merged([process_view(50.0, [("add", 20, 1, 18.0, False),
                                                   ("add", 240, 1, 240.0, False)])] * 2)
        self.assertEqual(merged["calibration"][0]["reads"], "below")
        self.assertEqual(merged["calibration_warning"],
                         "add x20 read 18.0 cycles for 20 (below its cycles)")

    def test_the_fit_of_chains_that_all_fit_does_not_turn_on_rounding(self):
        # Readings of one run (Zen 3 guest, under load): every chain within a
        # tenth of a cycle of the others' fit, two of them leaving the rest
        # fitting about as well. Moved by the JSON's rounding, the figures
        # move by as little.
        merge = package_module("latency_processes")
        bounds = {"tolerance_cycles": 0.5, "interval_widths": 2.0, "call_share_cycles": 1.0,
                  "fit_slope": 0.01}
        readings = [("add", 20, 21.032, 0.064), ("add", 60, 61.028, 0.071),
                    ("add", 240, 240.868, 0.088), ("imul", 15, 15.95, 0.224),
                    ("imul", 60, 61.016, 0.076), ("imul", 300, 300.96, 0.095),
                    ("lea", 30, 30.908, 0.131), ("lea", 120, 120.941, 0.112)]
        fits = []
        for shift in (0.0, 0.0005, -0.0005):
            chains = [{"instruction": name, "count": 1, "expected_cycles": float(cost),
                       "cycles": cycles + (shift if i % 2 else -shift),
                       "ci95_cycles": [cycles - half, cycles + half], "reads": "as_expected"}
                      for i, (name, cost, cycles, half) in enumerate(readings)]
            fit, warnings = merge.fit_and_warnings(chains, bounds)
            self.assertEqual(warnings, [])
            fits.append(fit)
        for fit in fits[1:]:
            for key in ("slope", "intercept_cycles", "largest_residual_cycles"):
                self.assertAlmostEqual(fit[key], fits[0][key], delta=0.005, msg=key)
            self.assertFalse(fit["off"])

    def test_one_process_merged_reads_as_the_view_read_itself(self):
        latency = os.path.join(BUILT.build_dir, "bench", "sumbench-latency")
        if not os.path.exists(latency):
            self.skipTest("no sumbench-latency in this build")
        run = subprocess.run([latency, "--json", "--duration=0.3"], capture_output=True,
                             text=True, check=True)
        view = json.loads(run.stdout)
        merged = package_module("latency_processes").merged([view])
        self.assertEqual([c["reads"] for c in merged["calibration"]],
                         [c["reads"] for c in view["calibration"]])
        for key in ("slope", "intercept_cycles", "largest_residual_cycles"):
            self.assertAlmostEqual(merged["calibration_fit"][key], view["calibration_fit"][key],
                                   delta=0.01)
        self.assertEqual(merged["calibration_fit"]["off"], view["calibration_fit"]["off"])


if __name__ == "__main__":
    main(sys.modules[__name__])
