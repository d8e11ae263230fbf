#!/usr/bin/env python3
"""The comparison engine the A/B sitting and the comparison of reports share
(comparison.py): a line told by the rule, its verdict's cell, the table and
the last line.

Usage: comparison_tests.py SCRIPTS_DIR BUILD_DIR VERSION [unittest arguments]
"""
import sys
import unittest

from report_fixtures import CONFIDENCE, main, package_module


SIDE = {"cycles": 14.0, "ci95_cycles": [13.9, 14.1]}


class Comparison(unittest.TestCase):
    def test_a_line_is_judged_on_its_interval_as_computed_and_kept_to_four_decimals(self):
        comparison = package_module("comparison")
        # Rounded, the interval touches 1; as computed it lies above it.
        line = comparison.told("closed", 99, SIDE, SIDE, 1.00004, [1.00001, 1.00009])
        self.assertEqual((line["ratio"], line["ci95"], line["verdict"]),
                         (1.0, [1.0, 1.0001], "slower"))
        self.assertEqual((line["kernel"], line["n"], line["old"], line["new"]),
                         ("closed", 99, SIDE, SIDE))

    def test_the_verdict_cell_says_why_there_is_none_and_what_turned_a_change(self):
        comparison = package_module("comparison")
        why, turned = (lambda line: "loaded"), (lambda line: "the stream reads it faster")
        for line, turned_text, cell in (
                ({"verdict": None}, turned, "none: loaded"),
                ({"verdict": "same"}, turned, "same: the stream reads it faster"),
                ({"verdict": "same", "placement_decides": True, "placements_slower": 0.56},
                 lambda line: None,
                 "same: where the code landed decides (56% of the placements read slower)"),
                ({"verdict": "same"}, lambda line: None, "same"),
                ({"verdict": "slower"}, turned, "slower")):
            with self.subTest(line=line):
                self.assertEqual(comparison.verdict_cell(line, why, turned_text), cell)

    def test_the_table_gives_every_line_its_cells_and_an_untold_line_its_why(self):
        comparison = package_module("comparison")
        line = comparison.told("closed", 99, SIDE, SIDE, 1.2, [1.1, 1.3])
        rows = comparison.table([line], "new / old", CONFIDENCE,
                                extra_columns=[("placements", lambda _: "64")],
                                untold=[("looped", 0, "not in the old report")])
        self.assertEqual(rows[0], "| line | old: core cycles (95% interval) | new: core cycles "
                                  "(95% interval) | new / old | placements | verdict |")
        self.assertEqual(rows[1], "|" + " --- |" * 6)
        self.assertEqual(rows[2:], [
            "| closed, n = 99 | 14.0 (13.9 … 14.1) | 14.0 (13.9 … 14.1) | "
            "1.200 (1.100 … 1.300) | 64 | slower |",
            "| looped, n = 0 | | | | | not in the old report |"])
        self.assertEqual({row.count("|") for row in rows}, {7})
        self.assertEqual(comparison.last_line([line], "no change told",
                                              untold=[("looped", 0, "not in the old report")]),
                         "Changed: closed at 99 slower; no verdict on looped at 0.")


if __name__ == "__main__":
    main(sys.modules[__name__])
