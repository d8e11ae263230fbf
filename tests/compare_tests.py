#!/usr/bin/env python3
"""sumbench-report --compare: reports of earlier sittings line by line, the
spread between sittings, other processors, the gate.

Usage: compare_tests.py SCRIPTS_DIR BUILD_DIR VERSION [unittest arguments]
"""
import json
import math
import os
import statistics
import sys

from report_fixtures import (
    COMMITTED_RAW, FULL_STATE, QUICK_STATE, SCHEDULED_FULL_STATE, SCHEDULED_QUICK_STATE, Folders, main,
    package_module, report_document, report_folder, run_report)


class Compare(Folders):
    def test_each_shared_line_gets_a_ratio_an_interval_and_a_verdict(self):
        old = report_folder(self.folder, "old", [
            ("looped", 0, 10.0, [9.8, 10.2]), ("looped", 99, 60.0, [58.0, 62.0]),
            ("closed", 0, 16.0, [15.9, 16.1]), ("closed", 99, 52.0, [50.0, 54.0]),
            ("gone", 5, 30.0, [29.0, 31.0])])
        new = report_folder(self.folder, "new", [
            ("looped", 0, 10.3, [10.1, 10.5]), ("looped", 99, 112.0, [109.0, 115.0]),
            ("closed", 0, 12.0, [11.9, 12.1]), ("closed", 99, 52.5, [50.0, 55.0]),
            ("added", 5, 30.0, [29.0, 31.0])])
        run = run_report(["--compare", old, new, "--json"])
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        lines = json.loads(run.stdout)["lines"]
        self.assertEqual([(line["kernel"], line["n"], line["verdict"]) for line in lines],
                         [("looped", 0, "same"), ("looped", 99, "slower"), ("closed", 0, "faster"),
                          ("closed", 99, "same")])
        looped_99 = lines[1]
        self.assertEqual(looped_99["old"], {"cycles": 60.0, "ci95_cycles": [58.0, 62.0]})
        self.assertAlmostEqual(looped_99["ratio"], 112 / 60, places=3)
        low, high = looped_99["ci95"]
        self.assertLess(low, looped_99["ratio"])
        self.assertLess(looped_99["ratio"], high)
        # A change as large as the host's spread between sittings, and no
        # more, is no change.
        spread = package_module("rules").HOST_SPREAD
        near = report_folder(self.folder, "near", [("looped", 0, 10.0 * (1 + 2 * spread),
                                                    [9.8 * (1 + 2 * spread),
                                                     10.2 * (1 + 2 * spread)])])
        run = run_report(["--compare", old, near, "--json"])
        self.assertEqual(json.loads(run.stdout)["lines"][0]["verdict"], "same")
        markdown = run_report(["--compare", old, new])
        self.assertEqual(markdown.returncode, 0, markdown.stderr)
        self.assertIn("| looped, n = 99 | 60.0 (58.0 … 62.0) | 112.0 (109.0 … 115.0) | 1.867 (",
                      markdown.stdout)
        self.assertIn(" | slower |", markdown.stdout)
        # What could not be compared is named, in the table and the JSON.
        self.assertEqual(json.loads(run_report(["--compare", old, new, "--json"]).stdout)
                         ["not_compared"],
                         [{"kernel": "gone", "n": 5, "folder": new, "reason": "absent"},
                          {"kernel": "added", "n": 5, "folder": old, "reason": "absent"}])
        self.assertIn(f"| gone, n = 5 | | | | | not compared: {new}: no such line |",
                      markdown.stdout)
        # The last line says what changed, never "same" where a line is not.
        self.assertTrue(markdown.stdout.endswith(
            "\nChanged: looped at 99 slower, closed at 0 faster; no verdict on gone at 5, added "
            "at 5; every other line is the same.\n"), markdown.stdout[-300:])
        same = run_report(["--compare", old, old])
        self.assertTrue(same.stdout.endswith("\nSame on every line: no change beyond what the "
                                             "sittings' intervals and the spread between "
                                             "sittings allow.\n"), same.stdout[-300:])

    def test_the_gate_fails_where_a_line_is_slower_and_never_passes_on_nothing(self):
        lines = [("looped", 0, 10.0, [9.8, 10.2]), ("closed", 0, 16.0, [15.9, 16.1])]
        old = report_folder(self.folder, "old", lines)
        slower = report_folder(self.folder, "slower", [("looped", 0, 13.0, [12.8, 13.2]),
                                                       ("closed", 0, 16.0, [15.9, 16.1])])
        fewer = report_folder(self.folder, "fewer", lines[:1])
        loaded = report_folder(self.folder, "loaded", lines,
                               {"loaded": True, "latency_others_share": 0.3})
        for new, status, last in (
                (slower, 3, "Changed: looped at 0 slower; every other line is the same."),
                (fewer, 4, "No verdict on closed at 0; every other line is the same."),
                (loaded, 4, "No verdict on any line: nothing was told (each line says why)."),
                (old, 0, "Same on every line: no change beyond what the sittings' intervals "
                         "and the spread between sittings allow.")):
            with self.subTest(new=os.path.basename(new)):
                gate = run_report(["--compare", old, new, "--fail-on-slower"])
                self.assertEqual((gate.returncode, gate.stderr), (status, ""))
                self.assertTrue(gate.stdout.endswith(f"\n{last}\n"), gate.stdout[-300:])
                # Without the gate the comparison is made and the status 0.
                self.assertEqual(run_report(["--compare", old, new]).returncode, 0)
                self.assertEqual(json.loads(run_report(["--compare", old, new, "--json"])
                                            .stdout)["format"], 2)

    def test_several_sittings_a_side_measure_the_spread_between_sittings(self):
        # Three sittings a side, each tight within, apart from one another.
        def sittings(side, values):
            return [report_folder(self.folder, f"{side}{i}", [
                ("looped", 0, value, [value * 0.995, value * 1.005])])
                for i, value in enumerate(values)]
        old = sittings("old", (10.0, 10.4, 9.6))
        new = sittings("new", (11.0, 11.5, 10.5))
        run = run_report(["--compare", *old, "--", *new, "--json"])
        self.assertEqual(run.returncode, 0, run.stderr)
        result = json.loads(run.stdout)
        line = result["lines"][0]
        self.assertEqual(result["sittings"], {"old": 3, "new": 3})
        self.assertTrue(line["spread_measured"])
        logs = [[math.log(v) for v in values] for values in ((10.0, 10.4, 9.6),
                                                             (11.0, 11.5, 10.5))]
        within = (0.01 / 2 / 1.96) ** 2
        expected = math.sqrt(statistics.fmean([statistics.variance(v) for v in logs]) - within)
        self.assertAlmostEqual(line["spread_between_sittings"], expected, places=3)
        ratio = math.exp(statistics.fmean(logs[1]) - statistics.fmean(logs[0]))
        self.assertAlmostEqual(line["ratio"], ratio, places=3)
        half = 1.96 * math.sqrt(2 * (within + expected ** 2) / 3)
        self.assertAlmostEqual(line["ci95"][1], ratio * math.exp(half), places=3)
        self.assertEqual(line["verdict"], "slower")
        # One sitting a side: the spread is assumed, and counts for each.
        run = run_report(["--compare", old[0], new[0], "--json"])
        line = json.loads(run.stdout)["lines"][0]
        self.assertFalse(line["spread_measured"])
        self.assertEqual(line["spread_between_sittings"], package_module("rules").HOST_SPREAD)

    def test_one_sitting_a_side_takes_the_spread_measured_for_their_time_apart(self):
        rules = package_module("rules")
        table = rules.SPREAD_BY_MINUTES_APART
        # The spread never shrinks as the sittings lie further apart.
        self.assertEqual(list(table), sorted(table))
        reach = table[-1][0]
        zen5 = {"processor": "AMD EPYC", "vendor": "AuthenticAMD", "family": 26, "model": 2,
                "stepping": 1, "counter_hz": 2.6e9}
        zen2 = {**zen5, "family": 23, "model": 49}

        def at(name, when, machine=zen5, cycles=48.0):
            return report_folder(self.folder, name, [
                ("closed", 99, cycles, [cycles * 0.999, cycles * 1.001])],
                {**machine, "date": when} if when else dict(machine))
        old = at("old", "2027-01-04 10:00 UTC")
        # (new sitting, what it says of its time and machine, the spread, its
        # basis, the verdict of a 2% change)
        cases = (
            ("5 minutes", "2027-01-04 10:05 UTC", zen5, table[0][1], "time_apart", "slower"),
            ("an hour", "2027-01-04 11:00 UTC", zen5,
             next(spread for most, spread in table if most >= 60), "time_apart", "slower"),
            ("beyond", "2027-01-07 10:00 UTC", zen5, rules.HOST_SPREAD, "assumed", "same"),
            ("undated", None, zen5, rules.HOST_SPREAD, "assumed", "same"),
            ("elsewhere", "2027-01-04 10:05 UTC", zen2, rules.HOST_SPREAD, "assumed", "same"))
        for name, when, machine, spread, basis, told in cases:
            with self.subTest(new=name):
                new = at(name, when, machine, 48.0 * 1.02)
                run = run_report(["--compare", old, new, "--json", "--any-machine"])
                self.assertEqual((run.returncode, run.stderr), (0, ""))
                line = json.loads(run.stdout)["lines"][0]
                self.assertEqual((line["spread_between_sittings"], line["spread_basis"],
                                  line["verdict"]), (spread, basis, told))
        # What the verdict rests on is said, beyond what was measured too.
        page = run_report(["--compare", old, at("later", "2027-01-04 13:00 UTC")]).stdout
        self.assertIn(f"the sittings lie 180 minutes apart, further than the {reach} minutes "
                      "measured: the verdict assumes the host moved the figures no more than "
                      "that", page)
        page = run_report(["--compare", old, at("soon", "2027-01-04 10:20 UTC")]).stdout
        self.assertIn("as measured between sittings of one build on one machine 20 minutes "
                      "apart", page)

    def test_the_committed_report_is_one_this_version_compares(self):
        committed = os.path.dirname(COMMITTED_RAW)
        with open(os.path.join(committed, "report.json"), encoding="utf-8") as source:
            report = json.load(source)
        # A quick report of this version on a machine of the same model, its
        # figures as the committed report's: compared, not refused.
        fresh = report_folder(self.folder, "fresh", [
            (line["kernel"], line["n"], line["latency"]["cycles"], line["latency"]["ci95_cycles"])
            for line in report["lines"]], {key: report["machine"][key] for key in (
                "processor", "vendor", "family", "model", "stepping", "counter_hz")},
            state=QUICK_STATE)
        for sides in ((committed, committed), (committed, fresh), (fresh, committed)):
            with self.subTest(sides=sides):
                run = run_report(["--compare", *sides, "--json", "--fail-on-slower"])
                self.assertEqual((run.returncode, run.stderr), (0, ""))
                result = json.loads(run.stdout)
                self.assertEqual(result["not_compared"], [])
                self.assertEqual({line["verdict"] for line in result["lines"]}, {"same"})
                self.assertEqual(len(result["lines"]), 4)

    def test_the_intervals_hold_for_every_line_compared_together(self):
        one = [("closed", 99, 48.0, [47.9, 48.1])]
        four = one + [("looped", 0, 13.0, [12.9, 13.1]), ("looped", 99, 59.0, [58.9, 59.1]),
                      ("closed", 0, 20.0, [19.9, 20.1])]

        def half_width(lines, name):
            old = report_folder(self.folder, f"old-{name}", lines)
            new = report_folder(self.folder, f"new-{name}", [
                (kernel, n, cycles * 1.01, [low * 1.01, high * 1.01])
                for kernel, n, cycles, (low, high) in lines])
            line = json.loads(run_report(["--compare", old, new, "--json"]).stdout)["lines"][0]
            return math.log(line["ci95"][1] / line["ratio"])
        normal = statistics.NormalDist()
        self.assertAlmostEqual(half_width(four, "four") / half_width(one, "one"),
                               normal.inv_cdf(1 - 0.05 / 8) / normal.inv_cdf(1 - 0.05 / 2),
                               places=2)

    def test_reports_of_another_processor_are_refused_unless_asked(self):
        zen2 = {"processor": "AMD EPYC", "vendor": "AuthenticAMD", "family": 23, "model": 49,
                "stepping": 0, "counter_hz": 2.6e9}
        line = [("looped", 0, 10.0, [9.8, 10.2])]
        old = report_folder(self.folder, "old", line, zen2)
        for name, change, reason in (("zen4", {"family": 25, "model": 17}, "family 23 against 25"),
                                     ("clock", {"counter_hz": 2.0e9},
                                      "counter rate 2.600 GHz against 2.000 GHz")):
            with self.subTest(other=name):
                other = report_folder(self.folder, name, line, dict(zen2, **change))
                run = run_report(["--compare", old, other])
                self.assertEqual((run.returncode, run.stdout), (1, ""))
                self.assertIn(f"another processor than {old}'s ({reason})", run.stderr)
                run = run_report(["--compare", old, other, "--any-machine"])
                self.assertEqual(run.returncode, 0, run.stderr)
        near = report_folder(self.folder, "near", line, dict(zen2, counter_hz=2.61e9))
        self.assertEqual(run_report(["--compare", old, near]).returncode, 0)

    def test_figures_of_another_state_are_refused_and_the_state_is_named(self):
        line = [("looped", 99, 60.0, [59.0, 61.0])]
        full = report_folder(self.folder, "full", line)
        again = report_folder(self.folder, "again", [("looped", 99, 60.5, [59.5, 61.5])])
        # Warm figures compare whatever their schedule: a quick report of the
        # same build beside a full one.
        quick = report_folder(self.folder, "quick", line, state=QUICK_STATE)
        warm = ("warm, each sample after 8 more of the same routine at its count")
        for sides in ((full, again), (full, quick), (quick, full, "--", again)):
            with self.subTest(sides=sides):
                run = run_report(["--compare", *sides])
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertIn(f"\nEvery sitting's latency figures are {warm}.\n", run.stdout)
                self.assertEqual(json.loads(run_report(["--compare", *sides, "--json"]).stdout)
                                 ["state"], {"name": "warm", "warm_samples": 8})
        # Figures of a version that followed its schedule, or that did not
        # record its state, or warm after other dropped samples: one line,
        # status 1, nothing on standard output, whichever side it is on and
        # with --any-machine too.
        scheduled = report_folder(self.folder, "scheduled", line, state=SCHEDULED_FULL_STATE)
        older = report_folder(self.folder, "older", line, state=None)
        other_warm = report_folder(self.folder, "other-warm", line,
                                   state=dict(FULL_STATE, warm_samples=2))
        for other, said in ((scheduled, "of its schedule: 10 processes of 4 s"),
                            (older, "of a state not recorded (a report of an earlier version; "
                                    "--from-raw makes it again)"),
                            (other_warm, "warm, each sample after 2 more")):
            for sides in ((full, other), (other, full), (full, again, "--", other)):
                with self.subTest(sides=sides):
                    run = run_report(["--compare", *sides, "--any-machine"])
                    self.assertEqual((run.returncode, run.stdout), (1, ""))
                    self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
                    self.assertIn("its figures are of another state than", run.stderr)
                    # Each side's state in a sentence of its own.
                    other_said, first_said = (said, warm) if sides[0] == full else (warm, said)
                    self.assertIn(f": they are {other_said}", run.stderr)
                    self.assertIn(f"'s are {first_said}", run.stderr)
                    self.assertIn(f"{warm}: 10 processes of 4 s", run.stderr)
        # Two sittings of the version before compare where their schedules
        # are the same, and not otherwise.
        scheduled_again = report_folder(self.folder, "scheduled-again", line,
                                        state=SCHEDULED_FULL_STATE)
        scheduled_quick = report_folder(self.folder, "scheduled-quick", line,
                                        state=SCHEDULED_QUICK_STATE)
        self.assertEqual(run_report(["--compare", scheduled, scheduled_again]).returncode, 0)
        self.assertEqual(run_report(["--compare", scheduled, scheduled_quick]).returncode, 1)

    def test_a_folder_that_is_not_a_report_is_status_1_and_misuse_status_2(self):
        good = report_folder(self.folder, "good", [("looped", 0, 10.0, [9.8, 10.2])])
        os.mkdir(self.path("empty"))
        ticks_only = self.path("ticks-only")
        os.mkdir(ticks_only)
        ticks = report_document([("looped", 0, None, None)])
        ticks["lines"][0]["latency"].update(mean_ticks=8.0, ci95_ticks=[7.9, 8.1])
        with open(os.path.join(ticks_only, "report.json"), "w", encoding="utf-8") as target:
            json.dump(ticks, target)
        for other, reason in ((self.path("empty"), "not a report"),
                              (ticks_only, "not a report with the latency view in core cycles"),
                              (self.path("missing"), "not a report")):
            with self.subTest(other=other):
                run = run_report(["--compare", good, other])
                self.assertEqual((run.returncode, run.stdout), (1, ""))
                self.assertRegex(run.stderr, rf"^sumbench-report: .*{reason}.*\n$")
        for arguments in (["--compare", good], ["--compare", good, good, "out"],
                          ["--json", "out"], ["--any-machine", "out"], ["--", good, "out"],
                          ["--compare", good, "--", good, "--quick"]):
            with self.subTest(arguments=arguments):
                run = run_report(arguments)
                self.assertEqual(run.returncode, 2, run.stderr)
                self.assertTrue(run.stderr.startswith("usage: sumbench-report"), run.stderr)


if __name__ == "__main__":
    main(sys.modules[__name__])
