#!/usr/bin/env python3
"""Figures as text: the digits that tell a figure from its bounds.

Usage: figures_tests.py SCRIPTS_DIR BUILD_DIR VERSION [unittest arguments]
"""
import sys
import unittest

from report_fixtures import (
    main, package_module)


class Figures(unittest.TestCase):
    def test_a_figure_differs_from_its_bounds_and_a_ratio_keeps_its_side_of_one(self):
        # The latency view's table follows the same rule, with the same
        # cases in tests/report_format_tests.cpp.
        figures = package_module("figures")
        for value, interval, digits, reference, text in (
                (1.5412, [1.5401, 1.5433], 2, None, "1.541 (1.540 … 1.543)"),
                (14.0, [14.0, 14.0], 1, None, "14.0 (14.0 … 14.0)"),  # no spread to show
                (-0.04, [-0.2, 0.1], 1, None, "0.0 (-0.2 … 0.1)"),
                (1.0025, [1.0003, 1.0049], 3, 1, "1.0025 (1.0003 … 1.0049)"),
                (0.9990, [0.9979, 1.0004], 3, 1, "0.9990 (0.9979 … 1.0004)"),
                (1.2, [1.1, 1.3], 3, 1, "1.200 (1.100 … 1.300)"),
                (1.004, [0.998, 1.010], 2, 1, "1.004 (0.998 … 1.010)"),
                (1.5, [1.5, 1.5004], 2, None, "1.5000 (1.5000 … 1.5004)"),
                (1.0, [1.0, 1.00004], 2, None, "1.00000 (1.00000 … 1.00004)"),
                # No digits tell them apart: as many as a figure may gain.
                (1.0, [1.0 + 1e-9, 1.0 + 2e-9], 2, 1, "1.000000 (1.000000 … 1.000000)"),
                (None, [1.0, 2.0], 1, None, "n/a")):
            with self.subTest(value=value, interval=interval):
                self.assertEqual(figures.interval_text(value, interval, digits, reference), text)
        self.assertEqual([figures.signed_text(v) for v in (-0.04, 0.04, -1.25, 2.0)],
                         ["+0.0", "+0.0", "-1.2", "+2.0"])


if __name__ == "__main__":
    main(sys.modules[__name__])
