#!/usr/bin/env python3
"""The rules every figure is judged by (rules.py): the verdict of an
interval, the loaded share, what holds a change beyond placement, layout and
the way the code is called, what a gate reads, and the spread between
sittings.

Usage: rules_tests.py SCRIPTS_DIR BUILD_DIR VERSION [unittest arguments]
"""
import sys
import unittest

from report_fixtures import main, package_module


class Rules(unittest.TestCase):
    def test_a_change_is_told_only_where_the_whole_interval_lies_on_one_side_of_1(self):
        rules = package_module("rules")
        for interval, told in (([1.01, 1.2], "slower"), ([0.8, 0.9], "faster"),
                               ([0.99, 1.01], "same"), ([1.0, 1.2], "same"),
                               ([0.8, 1.0], "same")):
            with self.subTest(interval=interval):
                self.assertEqual(rules.verdict(interval), told)

    def test_a_measurement_is_loaded_only_above_the_loaded_share(self):
        rules = package_module("rules")
        for share, loaded in ((None, False), (0.0, False), (rules.LOADED_SHARE, False),
                              (rules.LOADED_SHARE + 0.001, True), (1.0, True)):
            with self.subTest(share=share):
                self.assertIs(rules.is_loaded(share), loaded)

    def test_a_change_holds_beyond_placement_at_the_agreement_share_and_in_every_layout(self):
        rules = package_module("rules")
        # 19 placements of 20 are 95%, the agreement the rule asks; a
        # placement without a ratio counts for neither side.
        nineteen, eighteen = [1.01] * 19 + [0.99], [1.01] * 18 + [0.99] * 2
        for told, ratios, holds in (
                ("slower", nineteen, True), ("slower", eighteen, False),
                ("slower", eighteen + [None], False), ("slower", nineteen + [None], True),
                ("faster", [1 / r for r in nineteen], True), ("faster", nineteen, False),
                ("same", [0.5, 2.0], True), ("slower", [None], True), ("slower", [], True)):
            with self.subTest(told=told, ratios=ratios):
                self.assertIs(rules.holds_beyond_placement(told, ratios), holds)
        for told, groups, holds in (
                ("slower", [1.01, None, 1.02], True), ("slower", [1.01, 0.99], False),
                ("slower", [1.01, 1.0], False), ("faster", [0.99, 0.98], True),
                ("same", [0.5, 2.0], True)):
            with self.subTest(told=told, groups=groups):
                self.assertIs(rules.holds_in_every_layout(told, groups), holds)

    def test_a_line_is_told_where_every_other_context_reads_it_so_and_a_gate_reads_any(self):
        rules = package_module("rules")
        for main_verdict, others, told in (
                ("slower", [1.01, None], "slower"), ("slower", [1.0], "same"),
                ("slower", [0.99], "same"), ("faster", [0.99], "faster"),
                ("same", [1.2], "same"), (None, [1.2], None)):
            with self.subTest(main=main_verdict, others=others):
                self.assertEqual(rules.line_verdict(main_verdict, others), told)
        for line, contexts, read in (
                ("same", ["same", "slower"], "slower"), ("faster", ["faster", "same"], "faster"),
                ("same", ["same", "faster"], "same"), (None, ["slower"], None)):
            with self.subTest(line=line, contexts=contexts):
                self.assertEqual(rules.gate_reading(line, contexts), read)

    def test_the_spread_between_sittings_is_the_measured_one_for_their_time_apart(self):
        rules = package_module("rules")
        (first_reach, first), (_, second) = rules.SPREAD_BY_MINUTES_APART[:2]
        last_reach = rules.SPREAD_BY_MINUTES_APART[-1][0]
        for minutes, same_machine, spread in (
                (0, True, (first, "time_apart")), (first_reach, True, (first, "time_apart")),
                (first_reach + 1, True, (second, "time_apart")),
                (-first_reach - 1, True, (second, "time_apart")),
                (last_reach + 1, True, (rules.HOST_SPREAD, "assumed")),
                (None, True, (rules.HOST_SPREAD, "assumed")),
                (0, False, (rules.HOST_SPREAD, "assumed"))):
            with self.subTest(minutes=minutes, same_machine=same_machine):
                self.assertEqual(rules.spread_between(minutes, same_machine), spread)


if __name__ == "__main__":
    main(sys.modules[__name__])
