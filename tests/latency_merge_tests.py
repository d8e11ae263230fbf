#!/usr/bin/env python3
"""Several processes' runs of the latency view judged together by the view
itself (--merge), on copies of one real run whose figures are set per
process.

Usage: latency_merge_tests.py SCRIPTS_DIR BUILD_DIR VERSION [unittest arguments]
"""
import copy
import json
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import unittest

from report_fixtures import BUILT, assert_meets_schema, main, package_module


def t_half(values):
    """Student's half-interval of the mean of `values`, at the view's
    confidence."""
    t = package_module("intervals").t_quantile(0.975, len(values) - 1)
    return t * statistics.stdev(values) / math.sqrt(len(values))


def set_line(view, index, cycles):
    line = view["lines"][index]
    line["cycles"] = cycles
    line["ci95_cycles"] = [cycles - 0.1, cycles + 0.1]
    line["mean_difference_ticks"] = round(cycles / view["cycles_per_tick"], 3)


def set_chains(view, imul_100=None, add_20=None):
    """Every chain reading its cost within a twentieth of a cycle, but for
    the ones given."""
    for chain in view["calibration"]:
        read = chain["expected_cycles"]
        if chain["under_floor"]:
            read = 12.0
        if (chain["instruction"], chain["count"]) == ("imul", 100) and imul_100 is not None:
            read = imul_100
        if (chain["instruction"], chain["count"]) == ("add", 20) and add_20 is not None:
            read = add_20
        chain["cycles"] = read
        chain["ci95_cycles"] = [round(read - 0.05, 3), round(read + 0.05, 3)]


class LatencyMerge(unittest.TestCase):
    """The view's --merge on runs of its own build."""

    @classmethod
    def setUpClass(cls):
        cls.latency = os.path.join(BUILT.build_dir, "bench", "sumbench-latency")
        run = subprocess.run([cls.latency, "--json", "--duration=0.1", "--counts=0,99"],
                             capture_output=True, text=True, check=True)
        cls.run_text = run.stdout
        cls.view = json.loads(run.stdout)

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="latency-merge-")
        self.addCleanup(shutil.rmtree, self.folder)

    def merge(self, views, table=False):
        paths = []
        for i, view in enumerate(views):
            paths.append(os.path.join(self.folder, f"process-{i + 1}.json"))
            with open(paths[-1], "w", encoding="utf-8") as out:
                out.write(view if isinstance(view, str) else json.dumps(view))
        run = subprocess.run([self.latency, "--merge"] + ([] if table else ["--json"]) + paths,
                             capture_output=True, text=True, check=False)
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        return run.stdout if table else json.loads(run.stdout)

    def views(self, count):
        return [copy.deepcopy(self.view) for _ in range(count)]

    def test_one_run_merged_is_the_run_to_the_digit(self):
        self.assertEqual(self.merge([self.run_text]), self.view)
        self.assertEqual(self.view["processes"], 1)

    def test_figures_levels_and_comparisons_are_taken_over_the_processes(self):
        cycles = [40.0, 40.2, 60.0, 59.8, 40.1, 59.9]
        views = self.views(len(cycles))
        for view, value in zip(views, cycles):
            set_line(view, 1, value)
        merged = self.merge(views)
        assert_meets_schema(merged, "latency")
        line = merged["lines"][1]
        self.assertEqual(merged["processes"], 6)
        self.assertEqual(line["process_cycles"], cycles)
        self.assertEqual(line["samples"], 6 * self.view["lines"][1]["samples"])
        self.assertAlmostEqual(line["cycles"], 50.0, places=3)
        self.assertAlmostEqual(line["ci95_cycles"][1] - 50.0, t_half(cycles), places=3)
        # Three processes at each of two levels: shown as levels.
        self.assertEqual([level["share"] for level in line["levels"]], [0.5, 0.5])
        self.assertEqual([round(level["cycles"], 1) for level in line["levels"]], [40.1, 59.9])
        # Closed faster by 1.5 and 2.0 in two processes, looped by 1.2 in
        # another: the geometric mean of closed's advantage, whose interval
        # holds 1: neither is faster, by the one rule.
        views = self.views(3)
        for view, (lower, ratio) in zip(views, (("closed", 1.5), ("closed", 2.0),
                                                ("looped", 1.2))):
            view["comparisons"][0].update(lower=lower, ratio=ratio, ci95=[ratio, ratio])
        comparison = self.merge(views)["comparisons"][0]
        self.assertEqual(comparison["lower"], "closed")
        self.assertAlmostEqual(comparison["ratio"], (1.5 * 2.0 / 1.2) ** (1 / 3), places=4)
        self.assertLess(comparison["ci95"][0], 1)
        self.assertIsNone(comparison["faster"])
        for view in views:
            view["comparisons"][0].update(lower="closed", ratio=1.5, ci95=[1.4, 1.6])
        views[0]["comparisons"][0]["ratio"] = 1.52
        self.assertEqual(self.merge(views)["comparisons"][0]["faster"], "closed")

    def test_placements_and_layouts_are_merged_copy_by_copy(self):
        views = self.views(3)
        for shift, view in zip((0.0, 1.0, 2.0), views):
            for offset, placed in enumerate(view["lines"][0]["placements"]):
                placed["cycles"] = (48.0 + offset if offset < 4 else 49.5) + shift
                placed["ci95_cycles"] = [placed["cycles"] - 0.5, placed["cycles"] + 0.5]
            view["lines"][0]["layouts"][0]["cycles"] = 10.0 + shift
        line = self.merge(views)["lines"][0]
        self.assertEqual([p["cycles"] for p in line["placements"][:4]], [49.0, 50.0, 51.0, 52.0])
        self.assertAlmostEqual(line["placements"][0]["ci95_cycles"][1] - 49.0,
                               t_half([48.0, 49.0, 50.0]), places=3)
        self.assertEqual(line["placement_spread"], round(52 / 49 - 1, 4))
        self.assertEqual(line["layouts"][0]["cycles"], 11.0)
        # A copy one process did not read has no figure.
        views[1]["lines"][0]["placements"][3].update(cycles=None, ci95_cycles=None)
        line = self.merge(views)["lines"][0]
        self.assertIsNone(line["placements"][3]["cycles"])
        self.assertEqual(line["placement_spread"], round(51 / 49 - 1, 4))

    def test_chains_are_judged_from_their_merged_cycles(self):
        # A chain 3 cycles off in one process and 1 cycle the other way in
        # two more: merged it reads right.
        views = self.views(3)
        for view, read in zip(views, (303.0, 299.0, 299.0)):
            set_chains(view, imul_100=read)
        merged = self.merge(views)
        self.assertEqual((merged["calibration_off"], merged["calibration_problems"]), (False, []))
        self.assertEqual(merged["calibration"][0]["reads"], "hidden")
        # Off in every process: off merged, in words and numbers, and said
        # as the view says it of its own run.
        views = self.views(4)
        for view, read in zip(views, (303.4, 303.5, 303.6, 303.5)):
            set_chains(view, imul_100=read)
        merged = self.merge(views)
        self.assertTrue(merged["calibration_off"])
        self.assertEqual([(p["kind"], p["instruction"], p["count"]) for p in
                          merged["calibration_problems"]],
                         [("reading", "imul", 100), ("residual", "imul", 100)])
        self.assertEqual(merged["calibration_problems"][0]["reads"], "above")
        self.assertAlmostEqual(merged["calibration_problems"][1]["residual_cycles"], 3.5,
                               delta=0.05)
        self.assertIn("calibration off: imul x100 read 303.5 cycles for 300 (well above its "
                      "cycles); imul x100 read +3.5", self.merge(views, table=True))
        # One cycle below, where the processes agree to a tenth: caught.
        views = self.views(2)
        for view in views:
            set_chains(view, add_20=18.0)
        merged = self.merge(views)
        self.assertEqual(merged["calibration"][1]["reads"], "below")
        self.assertEqual(merged["calibration_problems"][0]["kind"], "reading")

    def test_runs_that_are_not_of_this_build_are_refused_naming_the_field(self):
        def changed(change):
            view = copy.deepcopy(self.view)
            change(view)
            return view
        cases = {
            "format": (lambda v: v.update(format=99), "format"),
            "reversed interval": (lambda v: v["lines"][1].update(ci95_cycles=[5.0, 4.0]),
                                  "lines[1].ci95_cycles: the interval's low lies above"),
            "duplicated line": (lambda v: v["lines"].__setitem__(1, v["lines"][0]),
                                "lines[1]: a second line"),
            "missing field": (lambda v: v.pop("spread_s"), "spread_s: missing"),
            "malformed field": (lambda v: v["lines"][0].update(samples="many"),
                                "lines[0].samples: expected a number, found a string"),
            "another build": (lambda v: v.update(version="0.9"), "version"),
            "a merge": (lambda v: v.update(processes=3), "processes"),
        }
        # Two runs of different processors are not one sitting's.
        other = copy.deepcopy(self.view)
        other["model"] = other["model"] + 1
        paths = []
        for name, view in (("first", self.view), ("other", other)):
            paths.append(os.path.join(self.folder, f"{name}.json"))
            with open(paths[-1], "w", encoding="utf-8") as out:
                json.dump(view, out)
        run = subprocess.run([self.latency, "--merge", "--json", *paths], capture_output=True,
                             text=True, check=False)
        self.assertEqual((run.returncode, run.stdout), (1, ""))
        self.assertEqual(run.stderr, f"sumbench-latency: {paths[1]}: processor: not the "
                                     f"processor of {paths[0]}\n")
        for name, (change, said) in cases.items():
            with self.subTest(name):
                path = os.path.join(self.folder, "bad.json")
                with open(path, "w", encoding="utf-8") as out:
                    json.dump(changed(change), out)
                run = subprocess.run([self.latency, "--merge", "--json", path],
                                     capture_output=True, text=True, check=False)
                self.assertEqual((run.returncode, run.stdout), (1, ""))
                self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
                self.assertIn(f"{path}: {said}", run.stderr)


if __name__ == "__main__":
    main(sys.modules[__name__])
