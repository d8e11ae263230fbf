#!/usr/bin/env python3
"""sumbench-report --ab: a real sitting of stand-in builds, its order, its
figures, the loaded decision and the gate.

Usage: ab_tests.py SCRIPTS_DIR BUILD_DIR VERSION [unittest arguments]
"""
import json
import os
import sys

from stand_ins import describing
from stand_ins import description as stand_in_description
from report_fixtures import (
    AB_STAND_IN, Folders, LINES, a_processor_allowed, main, package_module, run_report)


class BeforeAfterSitting(Folders):
    def build(self, name, ticks, described=None, state="warm"):
        """A build folder whose latency view is a stand-in reading `ticks`,
        its figures of `state`."""
        bench = self.path(name, "bench")
        os.makedirs(bench)
        view = os.path.join(bench, "sumbench-latency")
        with open(view, "w", encoding="utf-8") as target:
            target.write(describing(AB_STAND_IN.replace("TICKS", str(ticks)).replace(
                "STATE", state), described))
        os.chmod(view, 0o755)
        return self.path(name)

    def test_a_slower_build_is_told_and_fails_the_gate_where_asked(self):
        old, new = self.build("old", 10), self.build("new", 15)
        for arguments, out in ((["--quick"], "plain"), (["--quick", "--json", "--fail-on-slower"],
                                                        "gate")):
            with self.subTest(arguments=arguments):
                run = run_report(["--ab", old, new, self.path(out)] + arguments)
                with open(self.path(out, "ab.json"), encoding="utf-8") as source:
                    result = json.load(source)
                # Blocks of old, new, new, old and new, old, old, new in turn.
                with open(self.path("order"), encoding="utf-8") as ran:
                    order = ran.read().split()
                os.remove(self.path("order"))
                self.assertEqual(order, [side for block in range(result["blocks"]) for side in (
                    ("old", "new", "new", "old"), ("new", "old", "old", "new"))[block % 2]])
                self.assertEqual(sorted(os.listdir(self.path(out))), ["ab.json", "ab.md"])
                self.assertEqual([(line["kernel"], line["n"]) for line in result["lines"]],
                                 LINES)
                self.assertEqual(result["old"]["folder"], old)
                for line in result["lines"]:
                    self.assertAlmostEqual(line["ratio"], 1.5, delta=0.01)
                    self.assertAlmostEqual(line["old"]["cycles"], 14.0, delta=0.2)
                # Other programs on the sitting's processor take the verdicts
                # away; else every line is slower.
                loaded = result["machine"]["loaded"]
                self.assertEqual({line["verdict"] for line in result["lines"]},
                                 {None} if loaded else {"slower"})
                gate = (4 if loaded else 3) if "--fail-on-slower" in arguments else 0
                self.assertEqual(run.returncode, gate, run.stderr)
                self.assertEqual(result["format"], 1)
                # The state of the figures, named for both builds.
                run_state = {"name": "warm", "warm_samples": 8, "processes": 1,
                             "process_seconds": 0.25, "samples": None}
                self.assertEqual(result["state"], {"old": run_state, "new": run_state})
                with open(self.path(out, "ab.md" if "--json" not in arguments else "ab.json"),
                          encoding="utf-8") as printed:
                    self.assertEqual(run.stdout, printed.read())
                if "--json" not in arguments:
                    self.assertIn("\nBoth builds' latency figures are warm, each sample after 8 "
                                  "more of the same routine at its count: 1 process of 0.25 s "
                                  "(each run).\n", run.stdout)

    def test_a_sitting_whose_processor_others_took_gives_no_verdict_and_fails_the_gate(self):
        ab, gate = package_module("ab"), package_module("gate")
        old, new = self.build("old", 10), self.build("new", 15)
        # /proc/stat's busy and steal seconds of the sitting's processor before
        # and after: others busy for all of it, or for none of it.
        for name, after, loaded in (("busy", (1e6, 0.0), True), ("quiet", (0.0, 0.0), False)):
            with self.subTest(sitting=name):
                readings = iter([(0.0, 0.0), after])
                ab.cpu_times = lambda cpus, readings=readings: next(readings)
                result = ab.sitting(old, new, a_processor_allowed(), True)
                self.assertIs(result["machine"]["loaded"], loaded)
                verdicts = [line["verdict"] for line in result["lines"]]
                self.assertEqual(set(verdicts), {None} if loaded else {"slower"})
                self.assertEqual(gate.gate_status(verdicts), 4 if loaded else 3)
                text = package_module("ab_markdown").markdown(result)
                self.assertIn("\nLoaded: other programs took " if loaded else
                              "\nNot loaded: other programs took 0.0% of CPU ", text)
                self.assertTrue(text.endswith(
                    "\nNo verdict on any line: nothing was told (each line says why).\n" if loaded
                    else "\nChanged: looped at 0 slower, looped at 99 slower, closed at 0 slower, "
                         "closed at 99 slower.\n"), text[-200:])
                os.remove(self.path("order"))

    def test_builds_whose_figures_are_of_other_states_get_no_verdict(self):
        # A build of the version before, whose figures followed its schedule,
        # against one of warm figures: named, and no line judged.
        old, new = self.build("old", 10, state="scheduled"), self.build("new", 15)
        run = run_report(["--ab", old, new, self.path("out"), "--quick", "--fail-on-slower"])
        self.assertEqual(run.returncode, 4, run.stderr)
        with open(self.path("out", "ab.json"), encoding="utf-8") as source:
            result = json.load(source)
        self.assertEqual(result["state"]["old"]["name"], "scheduled")
        # (Other programs on the sitting's processor say so first.)
        why = "loaded" if result["machine"]["loaded"] else "states_differ"
        self.assertEqual({(line["verdict"], line["why"]) for line in result["lines"]},
                         {(None, why)})
        self.assertIn("The old build's latency figures are of its schedule: 1 process of "
                      "0.25 s, the new build's warm", run.stdout)
        if why == "states_differ":
            self.assertIn("of other states", run.stdout)

    def test_builds_that_time_other_lines_or_no_build_are_refused_as_misuse(self):
        old = self.build("old", 10)
        other = self.build("other", 10, stand_in_description(
            blocks=(("looped", 0), ("closed", 0))))
        empty = self.path("empty")
        os.mkdir(empty)
        for arguments, reason in (
                (["--ab", old, other, self.path("out")], "the two builds describe different "
                                                          "lines: looped at 0, looped at 99"),
                (["--ab", old, empty, self.path("out")], "neither a build folder of sumbench "
                                                         "nor an installed prefix"),
                (["--ab", old, old], "required: OUT_DIR"),
                (["--ab", old, old, self.path("out"), "--runs", "2"], "--ab takes two builds"),
                (["--fail-on-slower", self.path("out")], "--fail-on-slower goes with --ab")):
            with self.subTest(arguments=arguments):
                run = run_report(arguments)
                self.assertEqual((run.returncode, run.stdout), (2, ""), run.stderr)
                self.assertIn(reason, run.stderr)
                self.assertFalse(os.path.exists(self.path("out")))


if __name__ == "__main__":
    main(sys.modules[__name__])
