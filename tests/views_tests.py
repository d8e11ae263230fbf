#!/usr/bin/env python3
"""Each view's raw output as views.py reads it: the state of the latency
view's figures and what compares with what, the kernel table from the first
view that names it, and what a view that is not its view's JSON is told.

Usage: views_tests.py SCRIPTS_DIR BUILD_DIR VERSION [unittest arguments]
"""
import json
import sys
import unittest

from report_fixtures import main, package_module


KERNELS = [{"name": "looped", "label": "Loop", "symbol": "sumbench::sum_multiples_looped(int)"},
           {"name": "closed", "symbol": "sum_multiples_closed", "benchmark": "BM_closed"}]


class Views(unittest.TestCase):
    def test_the_latency_views_state_and_the_states_that_compare(self):
        views = package_module("views")
        warm = {"state": {"name": "warm", "warm_samples": 8, "duration_s": 0.25}, "processes": 2}
        for view, state in (
                # A view of an earlier version names no state, nor its
                # processes: of its schedule, unrecorded, one process.
                ({"duration_s": 4}, {"name": "unrecorded", "processes": 1,
                                     "process_seconds": 4.0, "samples": None}),
                (warm, {"name": "warm", "warm_samples": 8, "processes": 2,
                        "process_seconds": 0.25, "samples": None}),
                ({"state": {"name": "scheduled", "samples": True, "duration_s": "x"}},
                 {"name": "scheduled", "processes": 1, "process_seconds": None,
                  "samples": None})):
            with self.subTest(view=view):
                self.assertEqual(views.latency_state(view), state)
        warm_state = views.latency_state(warm)
        for first, second, same in (
                # Warm figures compare whatever their schedule, not after
                # other counts of samples dropped.
                (warm_state, {**warm_state, "processes": 10, "process_seconds": 4.0}, True),
                (warm_state, {**warm_state, "warm_samples": 2}, False),
                ({"name": "scheduled", "processes": 1}, {"name": "scheduled", "processes": 2},
                 False),
                (None, None, True)):
            with self.subTest(first=first, second=second):
                self.assertIs(views.same_state(first, second), same)

    def test_a_state_as_a_page_says_it(self):
        views = package_module("views")
        for state, text in (
                ({"name": "warm", "warm_samples": 8, "processes": 1, "process_seconds": 0.25},
                 "warm, each sample after 8 more of the same routine at its count: 1 process "
                 "of 0.25 s"),
                ({"name": "warm", "warm_samples": 8, "processes": None},
                 "warm, each sample after 8 more of the same routine at its count"),
                ({"name": "unrecorded", "processes": 3, "process_seconds": 4.0,
                  "samples": 12000},
                 "of its schedule, not recorded by that version: 3 processes of 4 s, 12,000 "
                 "samples a line"),
                (None, "of a state not recorded (a report of an earlier version; --from-raw "
                       "makes it again)")):
            with self.subTest(state=state):
                self.assertEqual(views.state_text(state), text)

    def test_the_kernels_come_from_the_first_view_that_names_them(self):
        views = package_module("views")
        described = {"benchmarks": [], "context": {"description": json.dumps(
            {"kernels": KERNELS})}}
        table = [{"name": "looped", "label": "Loop", "benchmark": "BM_sum_multiples_looped"},
                 {"name": "closed", "label": "closed", "benchmark": "BM_closed"}]
        where = {"crosscheck": "raw/crosscheck.json"}
        for raw, kernels in (
                ({"crosscheck": described, "latency": {"kernels": KERNELS[:1]}}, table),
                ({"crosscheck": {"benchmarks": []}, "latency": {"kernels": KERNELS}}, table),
                ({"latency": {"kernels": []}, "instructions": {"kernels": KERNELS}}, table)):
            with self.subTest(raw=list(raw)):
                self.assertEqual(views.kernel_table(raw, where), kernels)
        for raw, said in (
                ({"crosscheck": {"benchmarks": []}},
                 "raw/crosscheck.json: no description in its context"),
                ({"crosscheck": {"context": {}}},
                 "raw/crosscheck.json: not the cross-check's JSON"),
                ({"latency": {"kernels": [{"label": "no name"}]}}, "no view names the kernels")):
            with self.subTest(raw=raw):
                with self.assertRaises(views.Failure) as raised:
                    views.kernel_table(raw, where)
                self.assertTrue(str(raised.exception).startswith(said), str(raised.exception))

    def test_a_view_that_is_not_its_views_json_is_a_failure_naming_its_file(self):
        views = package_module("views")
        kernels = views.described_kernels(KERNELS)
        line = {"kernel": "closed", "n": 99, "mean_difference_ticks": 20.0,
                "ci95_ticks": [19.0, 21.0]}
        self.assertEqual(list(views.latency_lines({"lines": [line]}, "l.json", kernels)),
                         [("closed", 99)])
        for read, view, said in (
                (views.latency_lines, {"lines": [{**line, "kernel": "other"}]},
                 "l.json: not sumbench-latency's JSON"),
                (views.latency_lines, {"lines": [{**line, "ci95_ticks": [19.0]}]},
                 "l.json: not sumbench-latency's JSON"),
                (views.program_lines, {"lines": []}, "l.json: not repeat-runs' JSON"),
                (views.instruction_counts, {"counts": [{"kernel": "closed", "n": 99,
                                                        "instructions": 0}]},
                 "l.json: not count-instructions' JSON"),
                (views.crosscheck_calls, {"benchmarks": [{"name": "BM_closed/99",
                                                          "run_type": "iteration",
                                                          "ticks_per_call": -1.0}]},
                 "l.json: BM_closed/99: ticks_per_call is not a positive number")):
            with self.subTest(view=view):
                with self.assertRaises(views.Failure) as raised:
                    read(view, "l.json", kernels)
                self.assertTrue(str(raised.exception).startswith(said), str(raised.exception))

    def test_the_levels_rule_is_taken_only_whole(self):
        views = package_module("views")
        rule = {"min_share": 0.2, "separation": 4.0, "min_gap": 0.02}
        for view, taken in (({"rules": {"levels": rule}}, rule),
                            ({"rules": {"levels": {**rule, "min_gap": None}}}, None),
                            ({"rules": "levels"}, None), ({}, None)):
            with self.subTest(view=view):
                self.assertEqual(views.level_rule(view), taken)


if __name__ == "__main__":
    main(sys.modules[__name__])
