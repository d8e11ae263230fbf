#!/usr/bin/env python3
"""The confidence every interval holds at is set in one place, the latency
view's: a build of the view at 90% (sumbench-latency-at-90, its sources
compiled again with only that changed) changes the intervals of the view,
the report built from it, a comparison of such reports and an A/B sitting
of builds whose views hold at it.

Usage: confidence_tests.py SCRIPTS_DIR BUILD_DIR VERSION [unittest arguments]
"""
import json
import os
import shutil
import subprocess
import sys

from report_fixtures import (
    BUILT, FIXTURE, LEVEL_RULE, LINES, Folders, main, package_module, run_report)
from stand_ins import write_viewing_build

# Two short runs of the view: enough for an interval over processes.
PROCESSES = 2


def half_width(interval):
    return (interval[1] - interval[0]) / 2


def scaled(value, factor):
    """Every "cycles" figure in `value` times `factor`."""
    if isinstance(value, dict):
        return {key: item * factor if key == "cycles" and isinstance(item, float)
                else scaled(item, factor) for key, item in value.items()}
    if isinstance(value, list):
        return [scaled(item, factor) for item in value]
    return value


class OneConfidence(Folders):
    """Every interval the tools print follows the view's confidence."""

    @classmethod
    def setUpClass(cls):
        cls.views = {0.95: os.path.join(BUILT.build_dir, "bench", "sumbench-latency"),
                     0.90: os.path.join(BUILT.build_dir, "tests", "sumbench-latency-at-90")}
        cls.runs = None

    def merged(self, confidence):
        if OneConfidence.runs is None:
            OneConfidence.runs = [subprocess.run(
                [self.views[0.95], "--json", "--duration=0.1", "--counts=0"],
                capture_output=True, text=True, check=True).stdout for _ in range(PROCESSES)]
        paths = []
        for i, text in enumerate(self.runs):
            paths.append(self.path(f"process-{i + 1}.json"))
            with open(paths[-1], "w", encoding="utf-8") as out:
                out.write(text)
        run = subprocess.run([self.views[confidence], "--merge", "--json", *paths],
                             capture_output=True, text=True, check=True)
        return json.loads(run.stdout)

    def report(self, confidence, name):
        raw = self.path(f"raw-{name}")
        shutil.copytree(FIXTURE, raw)
        with open(os.path.join(raw, "latency.json"), "w", encoding="utf-8") as out:
            json.dump(self.merged(confidence), out)
        out = self.path(name)
        run = run_report(["--from-raw", raw, out])
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        with open(os.path.join(out, "report.json"), encoding="utf-8") as source:
            return out, json.load(source)

    def test_the_views_and_the_reports_intervals_follow_it(self):
        t = package_module("intervals").t_quantile
        wanted = t(0.95, PROCESSES - 1) / t(0.975, PROCESSES - 1)
        views = {confidence: self.merged(confidence) for confidence in self.views}
        self.assertEqual({c: v["rules"]["confidence"] for c, v in views.items()},
                         {0.95: 0.95, 0.90: 0.9})
        for field in ("lines", "calibration"):
            for at_95, at_90 in zip(views[0.95][field], views[0.90][field]):
                self.assertEqual(at_95["cycles"], at_90["cycles"])
                self.assertAlmostEqual(half_width(at_90["ci95_cycles"]),
                                       wanted * half_width(at_95["ci95_cycles"]), delta=0.002)
        for confidence in self.views:
            _, report = self.report(confidence, f"report-{confidence}")
            self.assertEqual(report["confidence"], round(confidence, 2))
            self.assertEqual([line["latency"]["ci95_cycles"] for line in report["lines"]
                              if line["latency"]],
                             [line["ci95_cycles"] for line in views[confidence]["lines"]])

    def test_a_comparison_holds_at_the_reports_confidence(self):
        # The same reports' figures, said to hold at 95% and then at 90%:
        # the comparison reads each interval at the confidence its report
        # says, and gives its own at it.
        folders = [self.report(0.95, side)[0] for side in ("old", "new")]
        widths = {}
        for confidence in (0.9, 0.95):
            for folder in folders:
                path = os.path.join(folder, "report.json")
                with open(path, encoding="utf-8") as source:
                    report = json.load(source)
                report["confidence"] = confidence
                with open(path, "w", encoding="utf-8") as target:
                    json.dump(report, target)
            run = run_report(["--compare", *folders, "--json"])
            self.assertEqual((run.returncode, run.stderr), (0, ""))
            comparison = json.loads(run.stdout)
            self.assertEqual(comparison["confidence"], confidence)
            widths[confidence] = [round(half_width(line["ci95"]), 6)
                                  for line in comparison["lines"]]
        self.assertTrue(widths[0.95])
        self.assertNotEqual(widths[0.9], widths[0.95])
        # Reports of two confidences are not compared.
        at_90, _ = self.report(0.90, "at-90")
        run = run_report(["--compare", folders[0], at_90, "--json"])
        self.assertEqual(run.returncode, 1)
        self.assertIn("different confidences", run.stderr)

    def test_an_ab_sitting_holds_at_its_views_confidence(self):
        widths = {}
        for confidence in (0.95, 0.9):
            builds = []
            for side, changes in (("old", {}), ("new", {("closed", 99): (1.02, 1.02)})):
                folder = write_viewing_build(self.path(f"{side}-{confidence}"), changes, LINES,
                                             LEVEL_RULE)
                for wobble in range(3):
                    view_path = os.path.join(folder, "bench", f"view{wobble}.json")
                    with open(view_path, encoding="utf-8") as source:
                        view = json.load(source)
                    view["rules"]["confidence"] = confidence
                    if side == "new":
                        # Runs a little apart from their pairs' old ones:
                        # the ratio's interval has a width to follow.
                        view = scaled(view, 1 + 0.004 * wobble)
                    with open(view_path, "w", encoding="utf-8") as target:
                        json.dump(view, target)
                builds.append(folder)
            out = self.path(f"ab-{confidence}")
            run = run_report(["--ab", *builds, out, "--quick"])
            self.assertEqual(run.returncode, 0, run.stderr)
            with open(os.path.join(out, "ab.json"), encoding="utf-8") as source:
                ab = json.load(source)
            self.assertEqual(ab["confidence"], confidence)
            widths[confidence] = [half_width(line["ci95"]) for line in ab["lines"]
                                  if line["ci95"] is not None]
            with open(os.path.join(out, "ab.md"), encoding="utf-8") as source:
                self.assertIn(f"{100 * confidence:.0f}% for all", source.read())
        self.assertTrue(widths[0.95])
        for at_95, at_90 in zip(widths[0.95], widths[0.9]):
            self.assertLess(at_90, at_95)


if __name__ == "__main__":
    main(sys.modules[__name__])
