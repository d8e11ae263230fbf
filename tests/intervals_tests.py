#!/usr/bin/env python3
"""The intervals, levels and verdicts of the A/B sitting and the comparison,
on values of known result.

Usage: intervals_tests.py SCRIPTS_DIR BUILD_DIR VERSION [unittest arguments]
"""
import math
import os
import statistics
import sys
import unittest

from report_fixtures import (
    BUILT, CONFIDENCE, ab_sitting, main, package_module)
from stand_ins import VOTE_BLOCKS, changed, vote_blocks


class BeforeAfterStatistics(unittest.TestCase):
    """The A/B sitting's intervals and verdicts, on values of known result."""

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
        self.assertEqual(package_module("rules").verdict(interval), "same")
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
        self.assertEqual(package_module("rules").verdict(interval), "slower")
        self.assertEqual(package_module("rules").verdict([0.8, 0.9]), "faster")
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
        self.assertEqual(package_module("rules").verdict(interval), "slower")
        # Two trimmed from each end of ten: the half width is t(5) times the
        # winsorised deviation over 0.6 sqrt(10).
        mean, half = intervals.trimmed_mean_interval([0, 1, 2, 3, 4, 5, 6, 7, 8, 100], 0.975)
        self.assertEqual(mean, 4.5)
        self.assertAlmostEqual(half, intervals.t_quantile(0.975, 5) * statistics.stdev(
            [2, 2, 2, 3, 4, 5, 6, 7, 7, 7]) / (0.6 * math.sqrt(10)), places=12)
        # No ratio of a figure at or below zero, nor of one block.
        self.assertIsNone(intervals.paired_ratio([([0.0], [1.0]), ([1.0], [1.0])], CONFIDENCE))
        self.assertIsNone(intervals.paired_ratio([([1.0], [1.0])], CONFIDENCE))

    def test_placements_are_paired_and_a_move_of_the_code_alone_is_no_change(self):
        ab = package_module("ab")
        # The old build's copies read 50 to 58 cycles by placement; each
        # run's figure is their mean, give or take a little from run to run.
        shape = [50.0 + 8.0 * ((p * 7) % 64) / 63 for p in range(64)]

        def blocks(placed, scale=1.0):
            runs = []
            for block in range(6):
                pair = []
                for side, cycles in (("old", shape), ("new", [scale * c for c in placed])):
                    wobble = 1 + 0.002 * ((block + len(side)) % 3 - 1)
                    run = [c * wobble for c in cycles]
                    pair.append([(m / 1.4, m, run) for m in [statistics.fmean(run)] * 2])
                runs.append(tuple(pair))
            return runs
        # The new build's code moved by 4 bytes: each placement reads what
        # the old one read 4 bytes on. Paired by placement the ratios spread
        # from 0.92 to 1.07, and the interval counts that: same.
        moved = shape[4:] + shape[:4]
        line = ab.line_of(("looped", 99), blocks(moved), 4, loaded=False, confidence=CONFIDENCE)
        self.assertEqual(line["verdict"], "same")
        self.assertLess(min(line["placement_ratios"]), 0.95)
        self.assertGreater(max(line["placement_ratios"]), 1.07)
        self.assertEqual(len(line["placement_ratios"]), 64)
        self.assertAlmostEqual(line["old"]["placement_spread"], 0.16, places=4)
        low, high = line["ci95"]
        self.assertLess(high / low, 1.1)
        self.assertFalse(line["placement_decides"])
        # Work added at every placement, 5% more: told through the spread.
        line = ab.line_of(("looped", 99), blocks(shape, 1.05), 4, loaded=False, confidence=CONFIDENCE)
        self.assertEqual((line["verdict"], line["placements_slower"], line["placement_decides"]),
                         ("slower", 1.0, False))
        # The same work and the move: 5% more over all placements, but where
        # the code landed reads it faster at some: same, placement decides.
        line = ab.line_of(("looped", 99), blocks(moved, 1.05), 4, loaded=False, confidence=CONFIDENCE)
        self.assertGreater(line["ci95"][0], 1)
        self.assertEqual((line["verdict"], line["placement_decides"]), ("same", True))
        self.assertLess(line["placements_slower"], 0.95)
        # A nop in a loop, as measured: a little faster at 40 placements of
        # 64, 2.5% slower at the others, 0.6% slower over all: same.
        nop = [c * (0.995 if p < 40 else 1.025) for p, c in enumerate(shape)]
        line = ab.line_of(("looped", 99), blocks(nop), 4, loaded=False, confidence=CONFIDENCE)
        self.assertGreater(line["ci95"][0], 1)
        self.assertEqual((line["verdict"], line["placements_slower"]), ("same", 0.375))
        # The other way: faster at 62 of 64 is told faster; at 60, same.
        for faster_at, told in ((62, "faster"), (60, "same")):
            quicker = [c * (0.97 if p < faster_at else 1.01) for p, c in enumerate(shape)]
            line = ab.line_of(("looped", 99), blocks(quicker), 4, loaded=False, confidence=CONFIDENCE)
            self.assertEqual(line["verdict"], told, faster_at)
        # Without the placements the interval is the runs' alone.
        bare = ab.line_of(("looped", 99), [tuple([(t, c) for t, c, _ in side] for side in block)
                                           for block in blocks(moved)], 4, loaded=False, confidence=CONFIDENCE)
        self.assertNotIn("placement_ratios", bare)
        self.assertNotIn("placement_decides", bare)
        self.assertLess(bare["ci95"][1] - bare["ci95"][0], high - low)
        moved_line = ab.line_of(("looped", 99), blocks(moved, 1.05), 4, loaded=False, confidence=CONFIDENCE)
        page = package_module("ab_markdown").markdown(ab_sitting([moved_line], 6))
        self.assertIn("| looped, n = 99 | 0.962 … 1.125 | 56% (placement decides: same) | "
                      "16.0%, 16.0% |", page)
        # Never same beside an interval that excludes 1 without saying why.
        self.assertIn("| 1.050 (1.025 … 1.076) | same: where the code landed decides (56% of "
                      "the placements read slower) |", page)

    def test_other_programs_share_and_a_loaded_sitting_gives_no_verdict(self):
        ab, load = package_module("ab"), package_module("processor_load")
        # 12 s busy of 20 s, 10 of them this sitting's, and 1 s stolen; the
        # same over two processors is half the share.
        self.assertAlmostEqual(load.others_share((100.0, 5.0), (112.0, 6.0), 10.0, 20.0), 0.15)
        self.assertAlmostEqual(load.others_share((100.0, 5.0), (112.0, 6.0), 10.0, 20.0, 2),
                               0.075)
        self.assertIsNone(load.others_share(None, (1.0, 0.0), 0.0, 1.0))
        # Read for several processors together, or not at all.
        one = load.cpu_times([0])
        self.assertIsNotNone(one)
        self.assertIsNone(load.cpu_times([0, 100000]))
        blocks = [([(10.0, 14.0), (10.0, 14.0)], [(12.0, 16.8), (12.0, 16.8)])] * 3
        line = ab.line_of(("closed", 99), blocks, 4, loaded=False, confidence=CONFIDENCE)
        self.assertEqual((line["verdict"], line["ratio"]), ("slower", 1.2))
        self.assertEqual((line["old"]["cycles"], line["old"]["ci95_cycles"]), (14.0, [14.0, 14.0]))
        self.assertEqual(line["old"]["levels"], [{"cycles": 14.0, "share": 1.0}])
        self.assertEqual(len(line["new"]["runs"]), 6)
        line = ab.line_of(("closed", 99), blocks, 4, loaded=True, confidence=CONFIDENCE)
        self.assertIsNone(line["verdict"])
        self.assertEqual(line["why"], "loaded")
        self.assertIn("| none: loaded: other programs took the processor during the sitting |",
                      package_module("ab_markdown").markdown(ab_sitting([line], 3)))
        # The ratio is of cycles, each run's at its own rate: the same ticks
        # at a slower clock are 10% more work; without cycles, of ticks.
        clock = [([(10.0, 14.0)] * 2, [(10.0, 15.4)] * 2)] * 3
        line = ab.line_of(("closed", 99), clock, 4, loaded=False, confidence=CONFIDENCE)
        self.assertEqual((line["ratio"], line["ratio_in"]), (1.1, "cycles"))
        ticks_only = [([(10.0, None)] * 2, [(11.0, None)] * 2)] * 3
        line = ab.line_of(("closed", 99), ticks_only, 4, loaded=False, confidence=CONFIDENCE)
        self.assertEqual((line["ratio"], line["ratio_in"]), (1.1, "ticks"))
        # A figure at zero has no ratio, and its line is still drawn.
        zero = ab.line_of(("closed", 0), [([(0.0, 0.0)] * 2, [(0.0, 0.0)] * 2)] * 3, 4, False, confidence=CONFIDENCE)
        self.assertEqual((zero["verdict"], zero["why"]), (None, "no_ratio"))
        self.assertIn("| closed, n = 0 | 0.0 (0.0 … 0.0) | 0.0 (0.0 … 0.0) | n/a | none: a "
                      "figure at or below zero: no ratio |",
                      package_module("ab_markdown").markdown(ab_sitting([zero], 3)))

    def test_each_interval_holds_for_every_context_of_every_line_together(self):
        ab = package_module("ab")
        # The gate fails where any context is slower: with a stream beside
        # the isolated call, twice the intervals hold together, each wider.
        noisy = [([(10.0, 14.0, None)] * 2, [(10.0, 14.0 * r, None)] * 2)
                 for r in (1.01, 1.03, 1.02, 1.04, 1.02, 1.03)]
        with_stream = [tuple([run + (None, {"stream": (20.0, None, None)}) for run in side]
                             for side in block) for block in noisy]
        alone = ab.line_of(("closed", 99), noisy, 4, loaded=False, confidence=CONFIDENCE)
        both = ab.line_of(("closed", 99), with_stream, 4, loaded=False, confidence=CONFIDENCE)
        self.assertEqual(alone["ratio"], both["ratio"])
        self.assertLess(both["ci95"][0], alone["ci95"][0])
        self.assertGreater(both["ci95"][1], alone["ci95"][1])
        self.assertEqual(both["ci95"], ab.line_of(("closed", 99), noisy, 8, False, confidence=CONFIDENCE)["ci95"])
        self.assertIn("for all 1 lines and their 2 contexts together",
                      package_module("ab_markdown").markdown(ab_sitting([both], VOTE_BLOCKS)))

    def test_what_takes_a_verdict_away_takes_it_from_every_context(self):
        ab = package_module("ab")
        blocks = vote_blocks(changed(1.05), changed(1.0))
        for case, arguments, why in (("loaded", {"loaded": True}, "loaded"),
                                     ("other states", {"loaded": False, "states_differ": True},
                                      "states_differ")):
            with self.subTest(case=case):
                line = ab.line_of(("closed", 99), blocks, 4, **arguments, confidence=CONFIDENCE)
                self.assertEqual((line["verdict"], line["why"]), (None, why))
                self.assertEqual({c["verdict"] for c in line["contexts"]}, {None})
                self.assertNotIn("disagreement", line)
                self.assertEqual(ab.gate_verdicts(ab_sitting([line], VOTE_BLOCKS)), [None])


class BeforeAfterLevels(unittest.TestCase):
    """The A/B sitting's runs cut into levels by the latency view's own
    rule (its --levels), on values of known result."""

    def setUp(self):
        latency = os.path.join(BUILT.build_dir, "bench", "sumbench-latency")
        self.split = package_module("view_levels").splitter(latency)
        self.assertIsNotNone(self.split)

    def test_levels_are_cut_once_for_both_builds_and_compared_like_with_like(self):
        intervals, ab = package_module("intervals"), package_module("ab")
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
        self.assertTrue(intervals.like_levels(old, new, 1.0, self.split, lines=4, confidence=CONFIDENCE)["shares_differ"])
        blocks = [([(o1, o1), (o2, o2)], [(n1, n1), (n2, n2)])
                  for o1, o2, n1, n2 in zip(old[0::2], old[1::2], new[0::2], new[1::2])]
        line = ab.line_of(("closed", 99), blocks, 4, loaded=False, split=self.split, confidence=CONFIDENCE)
        self.assertIsNone(line["verdict"])
        self.assertEqual(line["why"], "levels_shares_differ")
        self.assertEqual([level["share"] for level in line["new"]["levels"]], [0.125, 0.875])
        page = package_module("ab_markdown").markdown(ab_sitting([line], 12))
        self.assertIn("| none: its runs fell into two levels in other shares (old 12%, new 88% at "
                      "the upper): the ratio would mix them; see each level |", page)
        self.assertIn("| closed, n = 99 | 40.0 (88%), 40.0 (12%); new / old 1.000 | 60.0 (12%), "
                      "60.0 (88%); new / old 1.000 |", page)


if __name__ == "__main__":
    main(sys.modules[__name__])
