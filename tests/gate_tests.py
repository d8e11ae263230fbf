#!/usr/bin/env python3
"""What a comparison tells (gate.py): the status a CI gate reads and the
last line, from the lines' verdicts.

Usage: gate_tests.py SCRIPTS_DIR BUILD_DIR VERSION [unittest arguments]
"""
import sys
import unittest

from report_fixtures import main, package_module


class Gate(unittest.TestCase):
    def test_a_gate_fails_where_a_line_is_slower_and_never_passes_on_a_line_untold(self):
        gate = package_module("gate")
        for verdicts, status in (
                (["same", "faster"], gate.EXIT_PASSED), (["same", None], gate.EXIT_UNTOLD),
                ([None, "slower"], gate.EXIT_SLOWER), (["faster", "slower"], gate.EXIT_SLOWER),
                # Verdicts as they are made, one at a time.
                (iter(["same", None]), gate.EXIT_UNTOLD)):
            with self.subTest(verdicts=verdicts):
                self.assertEqual(gate.gate_status(verdicts), status)
        self.assertEqual((gate.EXIT_PASSED, gate.EXIT_SLOWER, gate.EXIT_UNTOLD), (0, 3, 4))

    def test_the_last_line_says_what_was_told_and_what_was_not(self):
        gate = package_module("gate")
        for lines, last in (
                ([("a", None), ("b", None)],
                 "No verdict on any line: nothing was told (each line says why)."),
                ([("a", "same"), ("b", "same")], "Same on every line: no change told."),
                ([("a", "slower"), ("b", "same")],
                 "Changed: a slower; every other line is the same."),
                ([("a", "faster"), ("b", None)], "Changed: a faster; no verdict on b."),
                ([("a", None), ("b", "same")], "No verdict on a; every other line is the same."),
                ([("a", "slower"), ("b", "faster"), ("c", None), ("d", "same")],
                 "Changed: a slower, b faster; no verdict on c; every other line is the same."),
                ([("a", "slower"), ("b", "faster")], "Changed: a slower, b faster.")):
            with self.subTest(lines=lines):
                self.assertEqual(gate.told_summary(lines, "no change told"), last)


if __name__ == "__main__":
    main(sys.modules[__name__])
