#!/usr/bin/env python3
"""The intervals and levels of the A/B sitting and the comparison
(intervals.py), on values of known result.

Usage: intervals_tests.py SCRIPTS_DIR BUILD_DIR VERSION [unittest arguments]
"""
import json
import math
import os
import statistics
import subprocess
import sys
import unittest

from report_fixtures import BUILT, CONFIDENCE, assert_meets_schema, main, package_module


class BeforeAfterStatistics(unittest.TestCase):
    """The A/B sitting's intervals and levels, on values of known result."""

    def test_t_quantiles_and_quantiles_agree_with_the_views_table_of_cases(self):
        # The table the latency view's own math is checked against.
        intervals = package_module("intervals")
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                               "interval-math-cases.txt"), encoding="utf-8") as cases:
            rows = [line.split() for line in cases if line.strip() and line[0] != "#"]
        self.assertTrue(rows)
        for kind, argument, values, expected in rows:
            with self.subTest(case=" ".join((kind, argument, values))):
                got = intervals.t_quantile(float(argument), int(values)) if kind == "t" else \
                    intervals.quantile([float(v) for v in values.split(",")], float(argument))
                self.assertAlmostEqual(got, float(expected), delta=5e-5)

    def test_paired_blocks_cancel_drift_and_give_the_ratio(self):
        intervals = package_module("intervals")
        # Old, new, new, old and new, old, old, new over a drift of a
        # thousandth a run: each block's two pairs see it with opposite
        # signs, so no change is told.
        drift = [([1000.0, 1003.0], [1001.0, 1002.0]), ([1005.0, 1006.0], [1004.0, 1007.0]),
                 ([1008.0, 1011.0], [1009.0, 1010.0]), ([1013.0, 1014.0], [1012.0, 1015.0])]
        ratio, interval = intervals.paired_ratio(drift, CONFIDENCE)
        self.assertAlmostEqual(ratio, 1.0, places=5)
        self.assertTrue(interval[0] <= 1 <= interval[1], interval)
        # The runs side by side in time are the units, each block's first old
        # run with its first new one: 10 and 11, 20 and 24 are 1.1 and 1.2,
        # whose mean log is the ratio (not 35 / 30 of the block's sums).
        ratio, interval = intervals.paired_ratio([([10.0, 20.0], [11.0, 24.0])] * 3, CONFIDENCE)
        self.assertAlmostEqual(ratio, math.sqrt(1.1 * 1.2), places=12)
        self.assertLess(interval[0], 1.1)
        # The same 20% in every block, whatever the level: a tight interval.
        levels = [([10.0, 10.0], [12.0, 12.0]), ([40.0, 40.0], [48.0, 48.0]),
                  ([25.0, 25.0], [30.0, 30.0])]
        ratio, interval = intervals.paired_ratio(levels, CONFIDENCE)
        self.assertAlmostEqual(ratio, 1.2, places=12)
        self.assertAlmostEqual(interval[0], 1.2, places=12)
        self.assertGreater(interval[0], 1)
        # Blocks that disagree: the interval is Student's over the blocks'
        # log ratios, and wider where it must hold for four lines together.
        mixed = [([10.0], [11.0]), ([10.0], [10.5]), ([10.0], [9.5]), ([10.0], [10.0])]
        logs = [math.log(v) for v in (1.1, 1.05, 0.95, 1.0)]
        half = intervals.t_quantile(0.975, 3) * statistics.stdev(logs) / 2
        ratio, (low, high) = intervals.paired_ratio(mixed, CONFIDENCE)
        self.assertAlmostEqual(math.log(ratio), statistics.fmean(logs), places=12)
        self.assertAlmostEqual(math.log(high) - math.log(ratio), half, places=9)
        _, (low_4, high_4) = intervals.paired_ratio(mixed, CONFIDENCE, lines=4)
        self.assertLess(low_4, low)
        self.assertGreater(high_4, high)
        # Ten blocks, two of them holding a run at a far level (a block 30%
        # up, one 20% down): those are trimmed with the next on each side,
        # so the ratio is the middle blocks' 5% and tells it, where the plain
        # mean's interval spans 1.
        far = [([10.0], [10.0 * r]) for r in (1.05, 1.04, 1.06, 1.05, 1.05, 1.04, 1.06,
                                               1.05, 1.3, 0.8)]
        ratio, interval = intervals.paired_ratio(far, CONFIDENCE, lines=4)
        self.assertAlmostEqual(ratio, math.exp(statistics.fmean(
            [math.log(r) for r in (1.04, 1.05, 1.05, 1.05, 1.05, 1.06)])), places=12)
        self.assertGreater(interval[0], 1)
        # Two trimmed from each end of ten: the half width is t(5) times the
        # winsorised deviation over 0.6 sqrt(10).
        mean, half = intervals.trimmed_mean_interval([0, 1, 2, 3, 4, 5, 6, 7, 8, 100], 0.975)
        self.assertEqual(mean, 4.5)
        self.assertAlmostEqual(half, intervals.t_quantile(0.975, 5) * statistics.stdev(
            [2, 2, 2, 3, 4, 5, 6, 7, 7, 7]) / (0.6 * math.sqrt(10)), places=12)
        # No ratio of a figure at or below zero, nor of one block.
        self.assertIsNone(intervals.paired_ratio([([0.0], [1.0]), ([1.0], [1.0])], CONFIDENCE))
        self.assertIsNone(intervals.paired_ratio([([1.0], [1.0])], CONFIDENCE))


class BeforeAfterLevels(unittest.TestCase):
    """The A/B sitting's runs cut into levels by the latency view's own
    rule (its --levels), on values of known result."""

    def setUp(self):
        self.latency = os.path.join(BUILT.build_dir, "bench", "sumbench-latency")
        self.split = package_module("view_levels").splitter(self.latency)
        self.assertIsNotNone(self.split)

    def test_the_views_splits_meet_their_schema_and_anything_but_numbers_is_refused(self):
        sets = "40 40.2 39.9 40.1 40 46 46.1 45.8\n1 2 3\n40 40 40 40 41 41 41 41\n\n"
        run = subprocess.run([self.latency, "--levels"], input=sets, capture_output=True,
                             text=True, check=False)
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        lines = [json.loads(line) for line in run.stdout.splitlines()]
        for line in lines:
            assert_meets_schema(line, "levels")
        self.assertEqual([line["cut"] for line in lines], [5, None, 4, None])
        # Groups with no spread within lie infinitely far apart.
        self.assertIsNone(lines[2]["separation"])
        run = subprocess.run([self.latency, "--levels"], input="1 2\n3 x 4\n",
                             capture_output=True, text=True, check=False)
        self.assertEqual((run.returncode, run.stderr),
                         (1, "sumbench-latency: standard input, line 2: not a number: 'x'\n"))

    def test_levels_are_cut_once_for_both_builds_and_compared_like_with_like(self):
        intervals = package_module("intervals")
        # Old runs at 40 and 60, new ones 10% up at 44 and 66: one cut serves
        # both, so each level is compared with its like, in equal shares.
        old = [40.0, 40.2, 39.8, 40.1, 60.0, 60.3, 59.9, 39.9]
        new = [44.0, 44.2, 43.8, 44.1, 66.0, 66.3, 65.9, 43.9]
        split = intervals.like_levels(old, new, 1.1, self.split, lines=1, confidence=CONFIDENCE)
        self.assertEqual([round(level["cycles"], 3) for level in split["old"]], [40.0, 60.067])
        self.assertEqual([round(level["cycles"], 3) for level in split["new"]], [44.0, 66.067])
        self.assertEqual([level["share"] for level in split["new"]], [0.625, 0.375])
        self.assertFalse(split["shares_differ"])
        # Cut without taking the ratio back, the new build's lower level
        # would sit above old's cut and the levels would mix.
        self.assertGreater(split["cut"], 44.0)
        self.assertLess(split["cut"], 59.9)
        self.assertIsNone(intervals.like_levels([40.0, 40.1, 39.9, 40.2] * 2, [44.0] * 8, 1.1,
                                                self.split, lines=1, confidence=CONFIDENCE))
        # Runs of one level whose ticks ratio is not their cycles' (another
        # rate): taken back by the wrong scale, each build's runs would form
        # a "level" of their own; that is the change, not a level.
        self.assertIsNone(intervals.like_levels([14.0, 14.1, 14.2] * 4, [16.0, 16.1, 16.2] * 4,
                                                1.2, self.split, lines=1, confidence=CONFIDENCE))
        # Old mostly at the lower level, new mostly at the upper, over 24
        # runs each: the shares differ, and the line's ratio, a mix of other
        # proportions, gets no verdict.
        low, high = [40.0, 40.1, 39.9], [60.0, 60.1, 59.9]
        old, new = low * 7 + high, low + high * 7
        self.assertTrue(intervals.like_levels(old, new, 1.0, self.split, lines=4,
                                              confidence=CONFIDENCE)["shares_differ"])


if __name__ == "__main__":
    main(sys.modules[__name__])
