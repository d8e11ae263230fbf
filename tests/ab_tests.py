#!/usr/bin/env python3
"""ab.py's judge of a line (judged_line), on runs of known result: its ratio
paired by placement, the loaded sitting, the levels, the intervals that hold
together, and the vote of a line's contexts and of its copies' layouts.

Usage: ab_tests.py SCRIPTS_DIR BUILD_DIR VERSION [unittest arguments]
"""
import os
import statistics
import sys
import unittest

from stand_ins import ALIGNED, ALIGNMENTS, COPIES_EACH, SHAPE, VOTE_BLOCKS, changed, vote_blocks
from report_fixtures import BUILT, CONFIDENCE, ab_sitting, main, package_module


# Three copies of the unaligned ones read 25% faster, the others 6% slower:
# 62 of 65 placements read slower, 95% of them, but the unaligned group as a
# whole reads faster.
UNALIGNED_FASTER = changed(1.06, 0.75, copies=range(3))


class BeforeAfterLine(unittest.TestCase):
    """A line's ratio, interval and verdict from its blocks of runs."""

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
        line = ab.judged_line(("looped", 99), blocks(moved), 4, loaded=False, confidence=CONFIDENCE)
        self.assertEqual(line["verdict"], "same")
        self.assertLess(min(line["placement_ratios"]), 0.95)
        self.assertGreater(max(line["placement_ratios"]), 1.07)
        self.assertEqual(len(line["placement_ratios"]), 64)
        self.assertAlmostEqual(line["old"]["placement_spread"], 0.16, places=4)
        low, high = line["ci95"]
        self.assertLess(high / low, 1.1)
        self.assertFalse(line["placement_decides"])
        # Work added at every placement, 5% more: told through the spread.
        line = ab.judged_line(("looped", 99), blocks(shape, 1.05), 4, loaded=False,
                              confidence=CONFIDENCE)
        self.assertEqual((line["verdict"], line["placements_slower"], line["placement_decides"]),
                         ("slower", 1.0, False))
        # The same work and the move: 5% more over all placements, but where
        # the code landed reads it faster at some: same, placement decides.
        line = ab.judged_line(("looped", 99), blocks(moved, 1.05), 4, loaded=False,
                              confidence=CONFIDENCE)
        self.assertGreater(line["ci95"][0], 1)
        self.assertEqual((line["verdict"], line["placement_decides"]), ("same", True))
        self.assertLess(line["placements_slower"], 0.95)
        # A nop in a loop, as measured: a little faster at 40 placements of
        # 64, 2.5% slower at the others, 0.6% slower over all: same.
        nop = [c * (0.995 if p < 40 else 1.025) for p, c in enumerate(shape)]
        line = ab.judged_line(("looped", 99), blocks(nop), 4, loaded=False, confidence=CONFIDENCE)
        self.assertGreater(line["ci95"][0], 1)
        self.assertEqual((line["verdict"], line["placements_slower"]), ("same", 0.375))
        # The other way: faster at 62 of 64 is told faster; at 60, same.
        for faster_at, told in ((62, "faster"), (60, "same")):
            quicker = [c * (0.97 if p < faster_at else 1.01) for p, c in enumerate(shape)]
            line = ab.judged_line(("looped", 99), blocks(quicker), 4, loaded=False,
                                  confidence=CONFIDENCE)
            self.assertEqual(line["verdict"], told, faster_at)
        # Without the placements the interval is the runs' alone.
        bare = ab.judged_line(("looped", 99),
                              [tuple([(t, c) for t, c, _ in side] for side in block)
                               for block in blocks(moved)], 4, loaded=False, confidence=CONFIDENCE)
        self.assertNotIn("placement_ratios", bare)
        self.assertNotIn("placement_decides", bare)
        self.assertLess(bare["ci95"][1] - bare["ci95"][0], high - low)
        moved_line = ab.judged_line(("looped", 99), blocks(moved, 1.05), 4, loaded=False,
                                    confidence=CONFIDENCE)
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
        line = ab.judged_line(("closed", 99), blocks, 4, loaded=False, confidence=CONFIDENCE)
        self.assertEqual((line["verdict"], line["ratio"]), ("slower", 1.2))
        self.assertEqual((line["old"]["cycles"], line["old"]["ci95_cycles"]), (14.0, [14.0, 14.0]))
        self.assertEqual(line["old"]["levels"], [{"cycles": 14.0, "share": 1.0}])
        self.assertEqual(len(line["new"]["runs"]), 6)
        line = ab.judged_line(("closed", 99), blocks, 4, loaded=True, confidence=CONFIDENCE)
        self.assertIsNone(line["verdict"])
        self.assertEqual(line["why"], "loaded")
        self.assertIn("| none: loaded: other programs took the processor during the sitting |",
                      package_module("ab_markdown").markdown(ab_sitting([line], 3)))
        # The ratio is of cycles, each run's at its own rate: the same ticks
        # at a slower clock are 10% more work; without cycles, of ticks.
        clock = [([(10.0, 14.0)] * 2, [(10.0, 15.4)] * 2)] * 3
        line = ab.judged_line(("closed", 99), clock, 4, loaded=False, confidence=CONFIDENCE)
        self.assertEqual((line["ratio"], line["ratio_in"]), (1.1, "cycles"))
        ticks_only = [([(10.0, None)] * 2, [(11.0, None)] * 2)] * 3
        line = ab.judged_line(("closed", 99), ticks_only, 4, loaded=False, confidence=CONFIDENCE)
        self.assertEqual((line["ratio"], line["ratio_in"]), (1.1, "ticks"))
        # A figure at zero has no ratio, and its line is still drawn.
        zero = ab.judged_line(("closed", 0), [([(0.0, 0.0)] * 2, [(0.0, 0.0)] * 2)] * 3, 4, False,
                              confidence=CONFIDENCE)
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
        alone = ab.judged_line(("closed", 99), noisy, 4, loaded=False, confidence=CONFIDENCE)
        both = ab.judged_line(("closed", 99), with_stream, 4, loaded=False, confidence=CONFIDENCE)
        self.assertEqual(alone["ratio"], both["ratio"])
        self.assertLess(both["ci95"][0], alone["ci95"][0])
        self.assertGreater(both["ci95"][1], alone["ci95"][1])
        self.assertEqual(both["ci95"], ab.judged_line(("closed", 99), noisy, 8, False,
                                                      confidence=CONFIDENCE)["ci95"])
        self.assertIn("for all 1 lines and their 2 contexts together",
                      package_module("ab_markdown").markdown(ab_sitting([both], VOTE_BLOCKS)))

    def test_what_takes_a_verdict_away_takes_it_from_every_context(self):
        ab = package_module("ab")
        blocks = vote_blocks(changed(1.05), changed(1.0))
        for case, arguments, why in (("loaded", {"loaded": True}, "loaded"),
                                     ("other states", {"loaded": False, "states_differ": True},
                                      "states_differ")):
            with self.subTest(case=case):
                line = ab.judged_line(("closed", 99), blocks, 4, **arguments, confidence=CONFIDENCE)
                self.assertEqual((line["verdict"], line["why"]), (None, why))
                self.assertEqual({c["verdict"] for c in line["contexts"]}, {None})
                self.assertNotIn("disagreement", line)
                self.assertEqual(ab.gate_verdicts(ab_sitting([line], VOTE_BLOCKS)), [None])


class BeforeAfterLevels(unittest.TestCase):
    """The judge of a line where its runs fall into levels, cut by the
    latency view's own rule (its --levels)."""

    def setUp(self):
        latency = os.path.join(BUILT.build_dir, "bench", "sumbench-latency")
        self.split = package_module("view_levels").splitter(latency)
        self.assertIsNotNone(self.split)

    def test_runs_at_two_levels_in_other_shares_get_no_verdict(self):
        ab = package_module("ab")
        # Old mostly at the lower level, new mostly at the upper, over 24
        # runs each: the line's ratio, a mix of other proportions, gets no
        # verdict.
        low, high = [40.0, 40.1, 39.9], [60.0, 60.1, 59.9]
        old, new = low * 7 + high, low + high * 7
        blocks = [([(o1, o1), (o2, o2)], [(n1, n1), (n2, n2)])
                  for o1, o2, n1, n2 in zip(old[0::2], old[1::2], new[0::2], new[1::2])]
        line = ab.judged_line(("closed", 99), blocks, 4, loaded=False, split=self.split,
                              confidence=CONFIDENCE)
        self.assertIsNone(line["verdict"])
        self.assertEqual(line["why"], "levels_shares_differ")
        self.assertEqual([level["share"] for level in line["new"]["levels"]], [0.125, 0.875])
        page = package_module("ab_markdown").markdown(ab_sitting([line], 12))
        self.assertIn("| none: its runs fell into two levels in other shares (old 12%, new 88% at "
                      "the upper): the ratio would mix them; see each level |", page)
        self.assertIn("| closed, n = 99 | 40.0 (88%), 40.0 (12%); new / old 1.000 | 60.0 (12%), "
                      "60.0 (88%); new / old 1.000 |", page)


class BeforeAfterVote(unittest.TestCase):
    """The vote of a line's contexts and layouts, on runs of known result."""

    def test_a_change_is_told_only_where_every_context_and_layout_reads_it(self):
        ab, gate = package_module("ab"), package_module("gate")
        slower_groups = [8, 16, 32, "default"]
        # (case, the new build's copies as an isolated call and in a
        # stream; the line's verdict, each context's, what disagreed, and
        # what the gate reads)
        for case, isolated, stream, verdict, contexts, disagreement, gate_reads in (
                ("slower everywhere", changed(1.05), changed(1.05), "slower",
                 ("slower", "slower"), None, "slower"),
                ("faster everywhere", changed(0.95), changed(0.95), "faster",
                 ("faster", "faster"), None, "faster"),
                ("one layout the other way", UNALIGNED_FASTER, UNALIGNED_FASTER, "same",
                 ("same", "same"), {"layouts": {"slower": slower_groups, "faster": [1]}},
                 "same"),
                ("isolated faster, stream same", changed(0.95), changed(1.0), "same",
                 ("faster", "same"), {"contexts": {"isolated": "faster", "stream": "same"}},
                 "same"),
                # A stream that cannot tell the change but reads it so (a
                # caller's loop overlaps what it adds to one call) does not
                # take it away; one that reads it the other way does.
                ("isolated slower, stream same its way", changed(1.05), changed(1.0), "slower",
                 ("slower", "same"), {"contexts": {"isolated": "slower", "stream": "same"}},
                 "slower"),
                ("isolated slower, stream same the other way", changed(1.05), changed(0.998),
                 "same", ("slower", "same"),
                 {"contexts": {"isolated": "slower", "stream": "same"}}, "slower"),
                ("isolated slower, stream faster", changed(1.05), changed(0.95), "same",
                 ("slower", "faster"), {"contexts": {"isolated": "slower", "stream": "faster"}},
                 "slower"),
                ("stream slower, its layouts the other way", changed(0.95), UNALIGNED_FASTER,
                 "same", ("faster", "same"),
                 {"contexts": {"isolated": "faster", "stream": "same"}}, "same"),
                # A whole layout the other way is where the code landed at
                # a fifth of the placements: the placement rule says so
                # first.
                ("placements the other way", changed(1.06, 0.97, copies=range(13)),
                 changed(1.0), "same", ("same", "same"), None, "same")):
            with self.subTest(case=case):
                line = ab.judged_line(("closed", 99), vote_blocks(isolated, stream), 4,
                                      loaded=False, confidence=CONFIDENCE)
                self.assertEqual(line["verdict"], verdict)
                self.assertEqual([(c["context"], c["verdict"]) for c in line["contexts"]],
                                 list(zip(("isolated", "stream"), contexts)))
                self.assertEqual(line.get("disagreement"), disagreement)
                read = ab.gate_verdicts(ab_sitting([line], VOTE_BLOCKS))
                self.assertEqual(read, [gate_reads])
                self.assertEqual(gate.gate_status(read), 3 if gate_reads == "slower" else 0)
                # The line's ratio and interval are its isolated call's, its
                # layout groups too.
                self.assertEqual((line["ratio"], line["ci95"], line["layout_groups"]),
                                 tuple(line["contexts"][0][key] for key in (
                                     "ratio", "ci95", "layout_groups")))
                self.assertEqual(line["votes_not_taken"], [])
        # Where the stream's own layouts disagree, its entry says so.
        line = ab.judged_line(("closed", 99), vote_blocks(changed(0.95), UNALIGNED_FASTER), 4,
                              False, confidence=CONFIDENCE)
        self.assertEqual(line["contexts"][1]["disagreement"],
                         {"layouts": {"slower": slower_groups, "faster": [1]}})
        self.assertNotIn("disagreement", line["contexts"][0])
        # The placement rule turned it before the layouts could.
        line = ab.judged_line(("closed", 99), vote_blocks(changed(1.06, 0.97, copies=range(13)),
                                                          changed(1.0)), 4, False,
                              confidence=CONFIDENCE)
        self.assertTrue(line["placement_decides"])
        self.assertGreater(line["ci95"][0], 1)

    def test_layout_groups_pair_the_copies_of_each_alignment(self):
        ab = package_module("ab")
        # Each alignment its own change: each group's ratio is its own.
        factors = {1: 1.02, 8: 1.04, 16: 1.06, 32: 1.08, "default": 1.10}
        isolated = [c * factors[a] for c, a in zip(SHAPE, ALIGNED)]
        line = ab.judged_line(("looped", 99), vote_blocks(isolated, isolated), 4, loaded=False,
                              confidence=CONFIDENCE)
        self.assertEqual([g["loop_alignment"] for g in line["layout_groups"]], list(ALIGNMENTS))
        self.assertEqual({g["placements"] for g in line["layout_groups"]}, {COPIES_EACH})
        for group in line["layout_groups"]:
            with self.subTest(alignment=group["loop_alignment"]):
                self.assertAlmostEqual(group["ratio"], factors[group["loop_alignment"]],
                                       delta=0.002)
                low, high = group["ci95"]
                self.assertLess(low, group["ratio"])
                self.assertGreater(high, group["ratio"])
                self.assertGreater(low, 1)
        self.assertEqual(line["verdict"], "slower")
        # One alignment for every copy: its group is the line itself.
        one = ["default"] * len(SHAPE)
        line = ab.judged_line(("looped", 99), vote_blocks(isolated, isolated, aligned=one), 4,
                              False, confidence=CONFIDENCE)
        self.assertEqual([(g["loop_alignment"], g["placements"], g["ratio"], g["ci95"])
                          for g in line["layout_groups"]],
                         [("default", len(SHAPE), line["ratio"], line["ci95"])])
        # Builds whose copies are aligned otherwise, placement by placement,
        # are not paired by layout: that vote is not taken.
        blocks = vote_blocks(isolated, isolated)
        for old, _ in blocks:
            old[:] = [run[:3] + (list(reversed(ALIGNED)),) + run[4:] for run in old]
        line = ab.judged_line(("looped", 99), blocks, 4, loaded=False, confidence=CONFIDENCE)
        self.assertEqual((line["layout_groups"], line["votes_not_taken"]), ([], ["layouts"]))
        self.assertEqual(line["verdict"], "slower")

    def test_a_build_without_contexts_or_layouts_is_judged_on_what_both_give(self):
        ab = package_module("ab")
        bare = [tuple([run[:3] for run in side] for side in block)
                for block in vote_blocks(changed(1.05))]
        reference = ab.judged_line(("closed", 99), bare, 4, loaded=False, confidence=CONFIDENCE)
        self.assertEqual(reference["verdict"], "slower")
        # (case, the blocks, the contexts voted, the votes not taken)
        for case, blocks, contexts, not_taken in (
                ("neither build", bare, ["isolated"], ["contexts", "layouts"]),
                ("the old build alone", vote_blocks(changed(1.05), changed(1.0),
                                                    old_given=False),
                 ["isolated"], ["contexts", "layouts"]),
                ("no alignments", vote_blocks(changed(1.05), changed(1.05), aligned=None),
                 ["isolated", "stream"], ["layouts"])):
            with self.subTest(case=case):
                line = ab.judged_line(("closed", 99), blocks, 4, loaded=False,
                                      confidence=CONFIDENCE)
                self.assertEqual(line["verdict"], "slower")
                self.assertEqual([c["context"] for c in line["contexts"]], contexts)
                self.assertEqual({c["verdict"] for c in line["contexts"]}, {"slower"})
                self.assertEqual(line["votes_not_taken"], not_taken)
                self.assertNotIn("disagreement", line)
                self.assertEqual([c["layout_groups"] for c in line["contexts"]],
                                 [[]] * len(contexts))
                # Judged on the isolated call alone, as before the contexts.
                same_intervals = len(contexts) == 1
                for key in ("ratio", "placement_ratios", "placements_slower") + \
                        (("ci95",) if same_intervals else ()):
                    self.assertEqual(line[key], reference[key], key)
        # Without copies either, as the version before them.
        line = ab.judged_line(("closed", 99),
                              [tuple([run[:2] for run in side] for side in block)
                               for block in bare], 4, loaded=False, confidence=CONFIDENCE)
        self.assertEqual((line["verdict"], line["votes_not_taken"]),
                         ("slower", ["placements", "contexts", "layouts"]))
        page = package_module("ab_markdown").markdown(ab_sitting([line], VOTE_BLOCKS))
        self.assertIn("\nNot voted at every line: the placements' (the copies of the kernel at "
                      "every byte of a cache line) and the contexts' (a stream of calls beside "
                      "the isolated call) and the layouts' (the copies' loop alignments) votes, "
                      "which the builds' views do not both give (a build of an earlier version "
                      "gives fewer); judged on what both give.\n", page)
        self.assertNotIn("Contexts and layouts", page)
        self.assertTrue(page.endswith("\nChanged: closed at 99 slower.\n"), page[-100:])


    def test_what_the_votes_turned_is_said_in_ab_md(self):
        ab, ab_markdown = package_module("ab"), package_module("ab_markdown")
        lines = [ab.judged_line(key, vote_blocks(isolated, stream), 4, loaded=False,
                                confidence=CONFIDENCE)
                 for key, isolated, stream in (
                     (("looped", 0), changed(1.05), changed(1.05)),
                     (("looped", 99), UNALIGNED_FASTER, changed(1.0)),
                     (("closed", 0), changed(0.95), changed(1.0)),
                     (("closed", 99), changed(1.05), changed(0.998)))]
        page = ab_markdown.markdown(ab_sitting(lines, VOTE_BLOCKS))
        layouts = ("aligned loops (8, 16, 32 bytes) and the program's own alignment read "
                   "slower, unaligned faster")
        for said in (
                # In the lines' table, beside an interval that excludes 1.
                f"| same: {layouts} |",
                "| same: faster as an isolated call, the same in a stream |",
                "| same: slower as an isolated call, the same in a stream |",
                # Each line's contexts, their ratios and verdicts, and the
                # ratio of each layout group.
                "| looped, n = 0 | isolated call | 1.050 (",
                "| 1: 1.050, 8: 1.050, 16: 1.050, 32: 1.050, default: 1.050 | slower |",
                "| looped, n = 0 | stream | 1.050 (",
                "| looped, n = 99 | isolated call | 1.04", f"| same: {layouts} |",
                "| looped, n = 99 | stream | 1.000 (",
                "| closed, n = 0 | isolated call | 0.951 (",
                "| 1: 0.951, 8: 0.951, 16: 0.951, 32: 0.951, default: 0.951 | faster |",
                # Which read which way, line by line.
                f"\n- looped, n = 99: as an isolated call, {layouts}; the line is same.\n",
                "\n- closed, n = 0: faster as an isolated call, the same in a stream; the line is "
                "same.\n",
                "\n- closed, n = 99: slower as an isolated call, the same in a stream; the line "
                "is same. A "
                "gate (--fail-on-slower) fails on it: a build slower for the callers that call "
                "it that way is a regression.\n"):
            with self.subTest(said=said):
                self.assertIn(said, page)
        self.assertNotIn("\n- looped, n = 0:", page)
        self.assertNotIn("Not voted", page)
        # The last line names the context the gate fails on.
        self.assertTrue(page.endswith(
            "\nChanged: looped at 0 slower, closed at 99 slower as an isolated call; every other "
            "line is the same.\n"), page[-200:])


if __name__ == "__main__":
    main(sys.modules[__name__])
