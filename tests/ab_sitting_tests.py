#!/usr/bin/env python3
"""sumbench-report --ab: a real sitting of stand-in builds, its order, its
figures, the loaded decision, the states of the builds' figures, the
contexts an earlier build lacks, the gate and the refusals.

Usage: ab_sitting_tests.py SCRIPTS_DIR BUILD_DIR VERSION [unittest arguments]
"""
import json
import os
import sys

from stand_ins import ALIGNMENTS, COPIES_EACH, describing, write_viewing_build
from stand_ins import description as stand_in_description
from report_fixtures import (
    AB_STAND_IN, LEVEL_RULE, Folders, LINES, a_processor_allowed, main, package_module,
    run_report)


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
                self.assertEqual(result["format"], 2)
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

    def viewing_build(self, name, changes, given=True):
        """A build folder whose latency view is a stand-in of views whose
        lines change by `changes` (stand_ins.write_viewing_build)."""
        return write_viewing_build(self.path(name), changes, LINES, LEVEL_RULE, given)

    def test_a_context_slower_fails_the_gate_and_an_earlier_build_is_judged_as_before(self):
        # (case, the old build gives contexts, closed at 99's (isolated,
        # stream) in the new build; its verdict, the gate's status, the
        # last line of ab.md)
        for case, given, change, verdict, status, last in (
                ("slower as an isolated call alone", True, (1.05, 1.0), "same", 3,
                 "Changed: closed at 99 slower as an isolated call; every other line is the "
                 "same."),
                ("faster as an isolated call alone", True, (0.95, 1.0), "same", 0,
                 "Same on every line: no change the interval can tell beyond where the code "
                 "landed, in any way of calling it."),
                ("slower in every context", True, (1.05, 1.05), "slower", 3,
                 "Changed: closed at 99 slower; every other line is the same."),
                ("an old build without contexts", False, (1.05, 1.0), "slower", 3,
                 "Changed: closed at 99 slower; every other line is the same.")):
            with self.subTest(case=case):
                old = self.viewing_build(f"old {case}", {}, given)
                new = self.viewing_build(f"new {case}", {("closed", 99): change})
                out = self.path(f"out {case}")
                run = run_report(["--ab", old, new, out, "--quick", "--fail-on-slower"])
                with open(os.path.join(out, "ab.json"), encoding="utf-8") as source:
                    result = json.load(source)
                with open(os.path.join(out, "ab.md"), encoding="utf-8") as source:
                    page = source.read()
                self.assertEqual(run.stdout, page)
                if result["machine"]["loaded"]:
                    # Other programs on the sitting's processor took every
                    # verdict, in every context.
                    self.assertEqual(run.returncode, 4, run.stderr)
                    self.assertEqual({c["verdict"] for line in result["lines"]
                                      for c in line["contexts"]}, {None})
                    continue
                self.assertEqual(run.returncode, status, run.stderr)
                self.assertTrue(page.endswith(f"\n{last}\n"), page[-300:])
                self.assertEqual("\nNot voted at every line: the contexts' (a stream of calls "
                                 "beside the isolated call) and the layouts' (the copies' loop "
                                 "alignments) votes, which the builds' views do not both give (a "
                                 "build of an earlier version gives fewer); judged on what both "
                                 "give.\n" in page, not given)
                lines = {(line["kernel"], line["n"]): line for line in result["lines"]}
                self.assertEqual(lines["closed", 99]["verdict"], verdict)
                self.assertEqual({line["verdict"] for key, line in lines.items()
                                  if key != ("closed", 99)}, {"same"})
                contexts = ["isolated", "stream"] if given else ["isolated"]
                for line in result["lines"]:
                    self.assertEqual(line["votes_not_taken"],
                                     [] if given else ["contexts", "layouts"])
                    self.assertEqual([c["context"] for c in line["contexts"]], contexts)
                    self.assertEqual(line["layout_groups"], line["contexts"][0]["layout_groups"])
                    for context in line["contexts"]:
                        self.assertEqual(set(context) - {"placements_slower", "placement_decides",
                                                         "disagreement"},
                                         {"context", "ratio", "ci95", "verdict", "layout_groups"})
                        self.assertIn(context["verdict"], ("slower", "faster", "same"))
                        low, high = context["ci95"]
                        self.assertLessEqual(low, context["ratio"])
                        self.assertLessEqual(context["ratio"], high)
                        self.assertEqual([(g["loop_alignment"], g["placements"])
                                          for g in context["layout_groups"]],
                                         [(a, COPIES_EACH) for a in ALIGNMENTS] if given else [])
                        for group in context["layout_groups"]:
                            self.assertIsInstance(group["ratio"], float)
                            self.assertEqual(len(group["ci95"]), 2)
                            self.assertLessEqual(group["ci95"][0], group["ratio"])
                            self.assertLessEqual(group["ratio"], group["ci95"][1])
                told = {c["context"]: c["verdict"] for c in lines["closed", 99]["contexts"]}
                if len(set(told.values())) > 1:
                    self.assertEqual(lines["closed", 99]["disagreement"], {"contexts": told})
                else:
                    self.assertNotIn("disagreement", lines["closed", 99])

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
