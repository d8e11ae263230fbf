#!/usr/bin/env python3
"""The report: its assembly, Markdown and JSON from fixed raw outputs of every
view (report-fixture/), its refusal of a folder that holds files, and one real
quick sitting end to end, with the instruction counter's driver missing.

Usage: report_tests.py SCRIPTS_DIR BUILD_DIR VERSION [unittest arguments]
"""
import importlib
import json
import math
import os
import re
import shutil
import signal
import subprocess
import statistics
import sys
import tempfile
import time
import types
import unittest

import test_listing
from described import description_of, every_line, program_lines
from stand_ins import describing, pid_written_to
from stand_ins import description as stand_in_description


SCRIPTS = BUILD_DIR = VERSION = None
FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "report-fixture")
# The committed full report's raw outputs.
COMMITTED_RAW = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "docs",
                             "report-amd-epyc-vm", "raw")
# About how wide a character of a value label (11 px) is drawn, as the
# renderer of the plot, rsvg, draws its sans-serif font.
LABEL_CHARACTER_PX = 6.6
TIMEOUT_S = 300
LINES = [("looped", 0), ("looped", 99), ("closed", 0), ("closed", 99)]
# The levels rule as the latency view publishes it ("rules": "levels").
LEVEL_RULE = {"min_share": 0.2, "separation": 4.0, "min_gap": 0.02}
TOP_KEYS = {"sumbench_version", "quick", "machine", "lines", "comparisons"}
MACHINE_KEYS = {"processor", "hypervisor", "counter_hz", "counter_step_ticks", "cycles_per_tick"}
LINE_KEYS = {"kernel", "n", "program", "latency", "amortised", "instructions"}


def run_report(arguments):
    return subprocess.run([os.path.join(SCRIPTS, "report")] + arguments,
                          stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=TIMEOUT_S, check=False)


def listing(folder):
    """Every file below `folder` with its contents."""
    found = {}
    for top, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(top, name)
            with open(path, "rb") as file:
                found[os.path.relpath(path, folder)] = file.read()
    return found


class Folders(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="report-tests-")
        self.addCleanup(shutil.rmtree, self.folder)

    def path(self, *names):
        return os.path.join(self.folder, *names)

    def raw_copy(self, without=()):
        raw = self.path("raw-in")
        shutil.copytree(FIXTURE, raw)
        for name in without:
            os.remove(os.path.join(raw, name))
        return raw

    def report_from(self, raw, out_name="out"):
        run = run_report(["--from-raw", raw, self.path(out_name)])
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(self.path(out_name, "report.json"), encoding="utf-8") as source:
            report = json.load(source)
        with open(self.path(out_name, "report.md"), encoding="utf-8") as source:
            text = source.read()
        self.assertEqual(run.stdout, text)
        return report, text


class FromFixedOutputs(Folders):
    def test_json_has_every_view_of_the_four_lines(self):
        report, _ = self.report_from(FIXTURE)
        self.assertLessEqual(TOP_KEYS, set(report))
        self.assertLessEqual(MACHINE_KEYS, set(report["machine"]))
        self.assertEqual(report["sumbench_version"], VERSION)
        self.assertEqual(report["format"], 1)
        self.assertTrue(report["quick"])
        self.assertEqual(report["machine"]["processor"], "AMD EPYC")
        self.assertAlmostEqual(report["machine"]["counter_hz"], 2.596e9, delta=1e7)
        self.assertEqual([(line["kernel"], line["n"]) for line in report["lines"]], LINES)
        for line in report["lines"]:
            self.assertLessEqual(LINE_KEYS, set(line))
        looped_99 = report["lines"][1]
        self.assertEqual(looped_99["program"], {"runs": 3, "median_ticks": 52, "min_ticks": -130,
                                                "max_ticks": 78,
                                                "sd_ticks": looped_99["program"]["sd_ticks"]})
        self.assertEqual(looped_99["instructions"], 170)
        self.assertEqual(looped_99["amortised"]["repetitions"], 5)
        self.assertAlmostEqual(looped_99["amortised"]["median_ticks"], 37.53, delta=0.01)
        self.assertFalse(looped_99["amortised"]["unstable"])
        # Cycles first, the ticks beside.
        self.assertAlmostEqual(looped_99["latency"]["cycles"], 71.477, delta=0.001)
        self.assertEqual(looped_99["latency"]["ci95_cycles"], [66.457, 76.498])
        self.assertAlmostEqual(looped_99["latency"]["mean_ticks"], 54.117, delta=0.001)
        self.assertEqual(len(looped_99["latency"]["ci95_ticks"]), 2)
        self.assertIsInstance(looped_99["latency"]["unstable"], bool)
        self.assertEqual([(c["n"], c["faster"], c["in"]) for c in report["comparisons"]],
                         [(0, "looped", "cycles"), (99, "closed", "cycles")])
        self.assertEqual(len(report["comparisons"][1]["ci95"]), 2)

    def test_one_model_written_whole_and_drawn_two_ways(self):
        # One line of the latency view's output changed: report.json, .md and
        # .svg all show it, and the page and the image are drawn again, the
        # same to the byte, from report.json alone.
        raw = self.raw_copy()
        with open(os.path.join(raw, "latency.json"), encoding="utf-8") as source:
            latency = json.load(source)
        line = next(line for line in latency["lines"]
                    if (line["kernel"], line["n"]) == ("closed", 99))
        line.update(cycles=123.456, ci95_cycles=[120.0, 127.0], mean_difference_ticks=93.21)
        with open(os.path.join(raw, "latency.json"), "w", encoding="utf-8") as target:
            json.dump(latency, target)
        report, text = self.report_from(raw)
        with open(self.path("out", "report.svg"), encoding="utf-8") as image:
            drawing = image.read()
        self.assertEqual(report["lines"][3]["latency"]["cycles"], 123.456)
        self.assertIn("| closed (closed formula), n = 99 | 123.5 (120.0 … 127.0) | 93.2 (", text)
        self.assertIn(">123.5 (93.2 ticks)<", drawing)
        self.assertEqual(package_module("markdown").markdown(report), text)
        self.assertEqual(package_module("drawing").svg(report), drawing)

    def test_the_committed_report_is_made_again_from_its_raw_outputs(self):
        # Page and image to the byte; report.json less the version that made it.
        report, _ = self.report_from(COMMITTED_RAW)
        committed = os.path.dirname(COMMITTED_RAW)
        for name in ("report.md", "report.svg"):
            with self.subTest(name=name):
                self.assertEqual(listing(self.path("out"))[name],
                                 listing(committed)[name])
        with open(os.path.join(committed, "report.json"), encoding="utf-8") as source:
            expected = json.load(source)
        report.pop("sumbench_version")
        expected.pop("sumbench_version")
        self.assertEqual(report, expected)

    def test_markdown_gives_the_machine_the_table_the_comparison_and_what_to_trust(self):
        _, text = self.report_from(FIXTURE)
        self.assertTrue(text.startswith("# sumbench quick report: AMD EPYC, virtual machine, "
                                        "2026-12-20 18:25 UTC\n"), text[:200])
        self.assertIn("| counter step | 26.00 ticks |", text)
        self.assertIn("| empty CPUID+RDTSC sample | min 9,776, median 11,284 ticks |", text)
        # Every column says its unit; the page leads to its other files.
        self.assertIn("| line | latency view: core cycles (95% interval) | latency view: ticks "
                      "(95% interval) | program (3 runs), ticks: median, min … max, sd | "
                      "amortised (5 repetitions), ticks per call: median, min … max | "
                      "instructions per call |", text)
        for other in ("report.svg", "report.json", "raw/"):
            self.assertIn(f"]({other})", text)
        self.assertIn("| looped (loop over blocks), n = 99 | 71.5 (66.5 … 76.5) unstable | "
                      "54.1 (49.0 … 59.2) | 52, -130 … 78, sd 113 | 37.5, 36.1 … 38.9 | 170 |",
                      text)
        self.assertIn("- n = 99: closed is 1.24x faster than looped in core cycles (95% interval "
                      "1.20–1.28)", text)
        trust = text.split("## What to trust here\n\n")[1]
        self.assertIn("CPUID is intercepted here", trust)
        self.assertIn("trust the latency view", trust)
        self.assertIn("(add and imul, 15 to 300 cycles)", trust)
        self.assertIn("Out of bounds: imul x5 read 13.5 cycles for 15 (below its cycles)", trust)
        # A short list, a point a line.
        self.assertIn("\n- Held in this sitting: the amortised view (repetitions within 1.5 times "
                      "of each other), the instruction counts (exact).\n- Did not hold: the "
                      "latency view (looped at 99 unstable; a chain of known cost out of "
                      "bounds).\n", trust)
        self.assertIn("\n- This is a quick report", trust)
        self.assertTrue(all(line.startswith("- ") for line in trust.strip().splitlines()))

    def test_the_plot_leads_with_cycles_compares_the_routines_and_keeps_labels_in_frame(self):
        self.report_from(COMMITTED_RAW)
        with open(self.path("out", "report.svg"), encoding="utf-8") as image:
            drawing = image.read()
        titles = re.findall(r'font-weight="bold">([^<]+)</text>', drawing)
        self.assertEqual(titles[:2], ["One call at a time: the latency view",
                                      "The routines compared, one call at a time"])
        self.assertIn("core cycles per call", drawing.split(titles[1])[0])
        frames = [tuple(map(float, f)) for f in re.findall(
            r'<rect x="([\d.]+)" y="([\d.]+)" width="([\d.]+)" height="([\d.]+)" '
            r'fill="none" stroke="black"/>', drawing)]
        labels = re.findall(r'<text x="([\d.]+)" y="([\d.]+)" font-size="11" '
                            r'text-anchor="(start|end)">([^<]+)</text>', drawing)
        self.assertGreater(len(labels), 8)
        for x, y, anchor, text in labels:
            x, y = float(x), float(y)
            box = next(((fx, fy, fw, fh) for fx, fy, fw, fh in frames
                        if fy <= y <= fy + fh), None)
            with self.subTest(label=text):
                self.assertIsNotNone(box, "outside every frame")
                left = x if anchor == "start" else x - LABEL_CHARACTER_PX * len(text)
                right = left + LABEL_CHARACTER_PX * len(text)
                self.assertGreaterEqual(left, box[0])
                self.assertLessEqual(right, box[0] + box[2])
                self.assertGreaterEqual(y - 11, box[1])
        # One counter step, as report.md gives it.
        self.assertIn("step 26.00 ticks", drawing)

    def test_a_core_shared_with_another_thread_is_said_where_the_additions_ran_slow(self):
        raw = self.raw_copy()
        with open(os.path.join(raw, "latency.json"), encoding="utf-8") as source:
            latency = json.load(source)
        for rates, said in (({"add": 1.25, "imul": 1.30}, True),
                            ({"add": 1.30, "imul": 1.305}, False)):
            with self.subTest(rates=rates):
                latency["cycles_per_tick_by_chain"] = rates
                with open(os.path.join(raw, "latency.json"), "w", encoding="utf-8") as target:
                    json.dump(latency, target)
                report, text = self.report_from(raw, out_name=f"out-{said}")
                self.assertEqual(report["machine"]["cycles_per_tick_by_chain"], rates)
                sentence = ("Another thread shared this core while the latency view ran: its "
                            "chain of additions took 4.0% longer than its chain of "
                            "multiplications allows (cycles per tick 1.250 by the additions, "
                            "1.300 by the multiplications;")
                if said:
                    self.assertIn(sentence, text)
                else:
                    self.assertNotIn("Another thread shared this core", text)

    def test_a_loaded_latency_view_did_not_hold_and_is_not_compared(self):
        raw = self.raw_copy()
        with open(os.path.join(raw, "machine.json"), encoding="utf-8") as source:
            machine = json.load(source)
        with open(os.path.join(raw, "latency.json"), encoding="utf-8") as source:
            latency = json.load(source)
        for share, raised, loaded in ((0.2, False, True), (0.01, True, False)):
            with self.subTest(share=share):
                machine["latency_others_share"] = share
                latency["priority_raised"] = raised
                for name, data in (("machine.json", machine), ("latency.json", latency)):
                    with open(os.path.join(raw, name), "w", encoding="utf-8") as target:
                        json.dump(data, target)
                out = f"out-{loaded}"
                report, text = self.report_from(raw, out_name=out)
                self.assertEqual(report["machine"]["loaded"], loaded)
                said = "loaded: other programs took 20.0% of its processors"
                refused = "the system refused it the high one"
                self.assertEqual((said in text, refused in text), (loaded, not raised))
                compared = json.loads(run_report(["--compare", self.path(out), self.path(out),
                                                  "--json"]).stdout)
                if loaded:
                    self.assertEqual(compared["lines"], [])
                    self.assertTrue(all(line["reason"].endswith(
                        "a loaded sitting (other programs took 20.0% of the latency view's "
                        "processors)") for line in compared["not_compared"]))
                else:
                    self.assertEqual(len(compared["lines"]), 4)

    def test_the_latency_figures_are_marked_where_the_view_did_not_hold(self):
        raw = self.path("committed-raw")
        shutil.copytree(COMMITTED_RAW, raw)
        for share, marked in ((None, False), (0.2, True)):
            with self.subTest(share=share):
                if share is not None:
                    with open(os.path.join(raw, "machine.json"), encoding="utf-8") as source:
                        machine = json.load(source)
                    machine["latency_others_share"] = share
                    with open(os.path.join(raw, "machine.json"), "w", encoding="utf-8") as target:
                        json.dump(machine, target)
                out = f"out-{marked}"
                _, text = self.report_from(raw, out_name=out)
                faster = text.split("## Which is faster\n", 1)[1].split("\n## ", 1)[0]
                self.assertEqual("\nThe latency view did not hold in this sitting (loaded: other "
                                 "programs took 20.0% of its processors): these figures are not "
                                 "to be trusted.\n" in faster, marked, faster)
                with open(self.path(out, "report.svg"), encoding="utf-8") as image:
                    titles = re.findall(r">(One call at a time[^<]*|The routines compared[^<]*)<",
                                        image.read())
                self.assertEqual(len(titles), 2)
                for title in titles:
                    self.assertEqual(title.endswith(" (did not hold in this sitting)"), marked)

    def test_the_chains_fit_and_the_floor_are_said(self):
        raw = self.raw_copy()
        with open(os.path.join(raw, "latency.json"), encoding="utf-8") as source:
            latency = json.load(source)
        latency["calibration"].insert(0, dict(latency["calibration"][0], count=4,
                                              expected_cycles=4.0, cycles=12.1,
                                              reads="hidden under the call's floor"))
        latency["calibration_fit"] = {"slope": 1.0094, "intercept_cycles": 0.16,
                                      "largest_residual_cycles": -5.81, "off": True}
        with open(os.path.join(raw, "latency.json"), "w", encoding="utf-8") as target:
            json.dump(latency, target)
        report, text = self.report_from(raw)
        self.assertEqual(report["machine"]["calibration_fit"]["slope"], 1.0094)
        trust = text.split("## What to trust here\n\n")[1]
        # The range of the chains leaves the one under the floor out.
        self.assertIn("(add and imul, 15 to 300 cycles)", trust)
        self.assertIn("Fitted against their cost they read 1.009 cycles a cycle, the furthest "
                      "-5.8 cycles from the others' fit.", trust)
        self.assertIn("A chain of 4 add instructions (4 cycles of work) read 12.1 cycles, as a "
                      "call with little work does: work under a call's floor hides", trust)
        self.assertNotIn("Batches at two levels", trust)

    def test_batches_at_two_levels_are_said(self):
        raw = self.raw_copy()
        with open(os.path.join(raw, "latency.json"), encoding="utf-8") as source:
            latency = json.load(source)
        latency["lines"][1]["levels"] = [{"ticks": 43.0, "cycles": 60.1, "share": 0.2},
                                         {"ticks": 64.0, "cycles": 89.4, "share": 0.8}]
        latency["lines"][3]["levels"] = [{"ticks": 43.0, "cycles": 57.7, "share": 1.0}]
        with open(os.path.join(raw, "latency.json"), "w", encoding="utf-8") as target:
            json.dump(latency, target)
        report, text = self.report_from(raw)
        self.assertEqual(len(report["lines"][1]["latency"]["levels"]), 2)
        self.assertIn("- Batches at two levels in the latency view (looped at 99 60.1 cycles "
                      "(20%) and 89.4 cycles (80%)): the branches predicted well or not", text)

    def test_the_machine_says_where_the_latency_views_rounds_ran(self):
        raw = self.raw_copy()
        with open(os.path.join(raw, "latency.json"), encoding="utf-8") as source:
            latency = json.load(source)
        for processors, said in (([0, 1, 2, 3, 6, 8, 9], "CPUs 0-3,6,8-9 in turn"),
                                 ([2], "CPU 2"), ([], "wherever the system ran them"),
                                 ("0-3", None)):
            with self.subTest(processors=processors):
                latency["processors"] = processors
                with open(os.path.join(raw, "latency.json"), "w", encoding="utf-8") as target:
                    json.dump(latency, target)
                _, text = self.report_from(raw, out_name=f"out-{len(processors)}")
                if said is None:
                    self.assertNotIn("rounds on", text)
                else:
                    self.assertIn(f"| pinned to CPU | 3 |\n| the latency view's rounds on | "
                                  f"{said} |\n", text)
        # A sitting that says which processors it was given, and that the
        # latency view took them all (no CPU chosen), or only the chosen one.
        with open(os.path.join(raw, "machine.json"), encoding="utf-8") as source:
            machine = json.load(source)
        for processors, pinned, said in (
                ([], False, "3 (every view but the latency view) |\n| the latency view's rounds "
                            "on | wherever the system ran them, among CPUs 3-5 |"),
                ([3], True, "3 (every view) |\n| the latency view's rounds on | CPU 3 |")):
            with self.subTest(pinned=pinned):
                latency["processors"] = processors
                machine.update(allowed=[3, 4, 5], latency_pinned=pinned)
                for name, data in (("machine.json", machine), ("latency.json", latency)):
                    with open(os.path.join(raw, name), "w", encoding="utf-8") as target:
                        json.dump(data, target)
                _, text = self.report_from(raw, out_name=f"out-pinned-{pinned}")
                self.assertIn(f"| pinned to CPU | {said}\n", text)

    def test_the_amortised_view_did_not_hold_where_the_load_rose(self):
        raw = self.raw_copy()
        with open(os.path.join(raw, "machine.json"), encoding="utf-8") as source:
            machine = json.load(source)
        machine["load_after"][0] = machine["load_before"][0] + 2
        with open(os.path.join(raw, "machine.json"), "w", encoding="utf-8") as target:
            json.dump(machine, target)
        report, text = self.report_from(raw)
        self.assertTrue(report["load_rose"])
        self.assertTrue(all(line["amortised"]["unstable"] for line in report["lines"]))
        self.assertIn("Did not hold: the latency view (looped at 99 unstable; a chain of known "
                      "cost out of bounds), the amortised view (the load average rose during "
                      "the sitting).", text)

    def test_the_page_draws_the_judgments_the_model_holds(self):
        report, text = self.report_from(COMMITTED_RAW)
        self.assertEqual(report["trust"]["machine"], {"cpuid_intercepted": True,
                                                      "counter_step_coarse": True,
                                                      "shared_core_slowdown": 0.0346})
        for said in ("CPUID is intercepted here", "The counter moves in steps of 26.00 ticks",
                     "its chain of additions took 3.5% longer"):
            self.assertIn(said, text)
        report["trust"]["amortised"]["wide_factor"] = 2.0
        report["trust"]["machine"] = {"cpuid_intercepted": False, "counter_step_coarse": False,
                                      "shared_core_slowdown": None}
        text = package_module("markdown").markdown(report)
        self.assertIn("lie more than 2 times apart", text)
        self.assertNotIn("1.5 times", text)
        self.assertIn("CPUID stays in the machine here", text)
        self.assertNotIn("The counter moves in steps", text)
        self.assertNotIn("Another thread shared this core", text)

    def test_a_view_that_did_not_run_is_one_note_and_no_sentence_leans_on_it(self):
        raw = self.raw_copy(without=["instructions.json", "crosscheck.json"])
        # What another machine's sitting said of its own build is not
        # replayed: the advice is this machine's, from the build folder given.
        with open(os.path.join(raw, "machine.json"), encoding="utf-8") as source:
            machine = json.load(source)
        machine["crosscheck_missing"] = "not built: cmake --build /elsewhere/build"
        with open(os.path.join(raw, "machine.json"), "w", encoding="utf-8") as target:
            json.dump(machine, target)
        build = self.path("build")
        os.makedirs(os.path.join(build, "bench"))
        with open(os.path.join(build, "bench", "companions.json"), "w",
                  encoding="utf-8") as notes:
            json.dump({"sumbench-crosscheck": {"configured": False,
                                               "why": "Google Benchmark was not found"},
                       "sumbench-one-call": {"configured": True}}, notes)
        run = run_report(["--from-raw", raw, "--build-dir", build, self.path("out")])
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(self.path("out", "report.json"), encoding="utf-8") as source:
            report = json.load(source)
        text = run.stdout
        self.assertNotIn("/elsewhere", text)
        self.assertIn(f"- Not in this report: the amortised view (Google Benchmark's "
                      f"cross-check): left out when {build} was configured: Google Benchmark "
                      "was not found.\n", text)
        self.assertRegex(text, r"\n- Not in this report: the instruction counts \(Valgrind\): "
                               rf"(not built yet: cmake --build {re.escape(build)}|Valgrind is "
                               r"not installed.*)\.\n")
        self.assertEqual(report["missing"]["amortised"], f"left out when {build} was "
                         "configured: Google Benchmark was not found")
        self.assertTrue(all(line["instructions"] is None and line["amortised"] is None
                            for line in report["lines"]))
        self.assertIn("| amortised, ticks per call | instructions per call |", text)
        self.assertNotIn("0 repetitions", text)
        self.assertNotIn("n/a", text)
        trust = text.split("## What to trust here\n\n")[1]
        self.assertIn("This is a virtual machine", trust)
        # The latency view and the program still drawn, the kernels named by the latency view.
        with open(self.path("out", "report.svg"), encoding="utf-8") as image:
            drawing = image.read()
        self.assertIn("One call at a time: the latency view", drawing)
        self.assertIn("The program's own figures", drawing)


class Refusals(Folders):
    def test_never_writes_into_a_folder_that_holds_files_nor_over_a_file(self):
        os.mkdir(self.path("full"))
        with open(self.path("full", "notes.txt"), "w", encoding="utf-8") as notes:
            notes.write("mine\n")
        with open(self.path("a-file"), "w", encoding="utf-8") as other:
            other.write("mine too\n")
        for target, message in (("full", "holds files already"), ("a-file", "not a folder")):
            with self.subTest(target=target):
                before = listing(self.folder)
                run = run_report(["--from-raw", FIXTURE, self.path(target)])
                self.assertEqual((run.returncode, run.stdout), (1, ""))
                self.assertRegex(run.stderr, rf"^sumbench-report: .*{message}.*\n$")
                self.assertEqual(listing(self.folder), before)

    def test_a_second_report_into_the_same_folder_fails_and_changes_nothing(self):
        self.report_from(FIXTURE)
        before = listing(self.folder)
        run = run_report(["--from-raw", FIXTURE, self.path("out")])
        self.assertEqual(run.returncode, 1)
        self.assertEqual(listing(self.folder), before)
        self.assertEqual(sorted(os.listdir(self.folder)), ["out"])  # no half-written folder

    def test_misuse_is_status_2(self):
        for arguments in (["--runs", "0", "x"], ["--cpu", "one", "x"], ["--frobnicate", "x"],
                          []):
            with self.subTest(arguments=arguments):
                run = run_report(arguments)
                self.assertEqual(run.returncode, 2, run.stderr)
                self.assertTrue(run.stderr.startswith("usage: sumbench-report"), run.stderr)

    def test_a_processor_outside_the_allowed_ones_is_refused_before_anything_runs(self):
        allowed = sorted(os.sched_getaffinity(0))
        cases = [(4000, None)]
        if len(allowed) > 1:  # there, but outside what the report was given
            cases.append((allowed[-1], allowed[:1]))
        for cpu, processors in cases:
            for mode in (["--quick", self.path("out")], ["--ab", self.folder, self.folder,
                                                         self.path("out")]):
                with self.subTest(cpu=cpu, allowed=processors, mode=mode[0]):
                    run = subprocess.run(
                        [os.path.join(SCRIPTS, "report"), "--cpu", str(cpu)] + mode,
                        stdin=subprocess.DEVNULL, capture_output=True, text=True,
                        timeout=TIMEOUT_S, check=False,
                        preexec_fn=None if processors is None else
                        lambda: os.sched_setaffinity(0, processors))
                    self.assertEqual((run.returncode, run.stdout), (2, ""))
                    self.assertTrue(run.stderr.endswith(
                        "sumbench-report: argument --cpu: not a processor this process may run "
                        f"on: '{cpu}'\n"), run.stderr)
                    self.assertEqual(os.listdir(self.folder), [])


# Stand-ins for a build folder's views: the program prints its four lines at
# once; the latency view describes the build, or, timing, notes that it
# started, and its pid, then takes long.
STAND_IN_PROGRAM = """#!/bin/sh
printf '0:\\t0\\t0\\n\\n0\\t10 cycles\\n99\\t40 cycles\\n\\n0\\t5 cycles\\n99\\t20 cycles\\n'
"""
SLOW_VIEW = "#!/bin/sh\necho $$ > '{pid_file}'\nexec sleep 60\n"
ENDING_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


def write_program(path, text):
    with open(path, "w", encoding="utf-8") as program:
        program.write(text)
    os.chmod(path, 0o755)


def process_exists(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    return True


class StandInBuild(Folders):
    def stand_in_build(self):
        """A build folder whose program is quick and whose latency view takes
        long; the latency view's pid goes to self.pid_file once it runs."""
        build = self.path("build")
        os.makedirs(os.path.join(build, "bench"))
        self.pid_file = self.path("latency.pid")
        write_program(os.path.join(build, "sumbench"), STAND_IN_PROGRAM)
        write_program(os.path.join(build, "bench", "sumbench-latency"),
                      describing(SLOW_VIEW.format(pid_file=self.pid_file)))
        return build

    def left_beside(self, name):
        """What a report into self.path(name) left in its parent."""
        return [entry for entry in os.listdir(self.folder) if name in entry]


class EndingSignals(StandInBuild):
    def test_each_signal_during_a_view_ends_the_view_and_leaves_no_folder(self):
        build = self.stand_in_build()
        for number in ENDING_SIGNALS:
            with self.subTest(signal=signal.Signals(number).name):
                if os.path.exists(self.pid_file):
                    os.remove(self.pid_file)
                process = subprocess.Popen(
                    [os.path.join(SCRIPTS, "report"), "--runs", "1", "--build-dir", build,
                     self.path("out")], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE, text=True)
                view = pid_written_to(self.pid_file)
                process.send_signal(number)
                stdout, stderr = process.communicate(timeout=TIMEOUT_S)
                # Ended by the signal itself: a shell sees status 128 + N.
                self.assertEqual((process.returncode, stdout, stderr), (-number, "", ""))
                self.assertFalse(process_exists(view), "the latency view still runs")
                self.assertEqual(self.left_beside("out"), [])

    def test_signals_at_any_point_of_the_writing_leave_all_or_nothing(self):
        # A report from raw outputs is all writing and drawing: signals sent
        # at spread moments of it find it somewhere in between.
        for attempt in range(12):
            number = ENDING_SIGNALS[attempt % len(ENDING_SIGNALS)]
            out = self.path(f"out{attempt}")
            with self.subTest(attempt=attempt, signal=signal.Signals(number).name):
                process = subprocess.Popen([os.path.join(SCRIPTS, "report"), "--from-raw",
                                            FIXTURE, out], stdin=subprocess.DEVNULL,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                           text=True)
                # From the moment its folder exists (its handlers are in place
                # by then: before that, a signal finds a Python still starting).
                deadline = time.monotonic() + TIMEOUT_S
                while not self.left_beside(f"out{attempt}") and process.poll() is None and \
                        time.monotonic() < deadline:
                    time.sleep(0.001)
                time.sleep(0.01 * attempt)
                process.send_signal(number)
                _, stderr = process.communicate(timeout=TIMEOUT_S)
                self.assertIn(process.returncode, (0, -number), stderr)
                # Ended before the report took its name, nothing is left; after
                # (while it prints it), the report stays, whole.
                left = self.left_beside(f"out{attempt}")
                self.assertIn(left, ([], [f"out{attempt}"]) if process.returncode else
                              ([f"out{attempt}"],))
                if left:
                    self.assertEqual(sorted(os.listdir(out)),
                                     ["raw", "report.json", "report.md", "report.svg"])


class Destination(StandInBuild):
    def test_a_destination_that_cannot_be_written_fails_before_any_view_runs(self):
        build = self.stand_in_build()
        os.mkdir(self.path("empty"))
        cases = [(self.path("empty"), ".", "is the current folder"),
                 (self.folder, "/sys/report", "/sys/report: Operation not permitted")]
        if os.geteuid() != 0:  # root writes into a read-only folder all the same
            os.mkdir(self.path("read-only"), 0o555)
            cases.append((self.folder, self.path("read-only", "report"),
                          "read-only/report: Permission denied"))
        os.mkdir(self.path("elsewhere"))
        os.symlink(self.path("elsewhere"), self.path("link"))
        cases.append((self.folder, self.path("link"), "link: is a symbolic link"))
        mount_point = self.path("mount-point")
        os.mkdir(mount_point)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "ro,size=1m", "sumbench-test",
                                  mount_point], capture_output=True, check=False).returncode == 0
        if mounted:  # root only: a read-only mount point, empty
            self.addCleanup(subprocess.run, ["umount", mount_point], check=False)
            cases.append((self.folder, mount_point, "mount-point: is a mount point"))
        for where, out, message in cases:
            with self.subTest(out=out):
                started = time.monotonic()
                run = subprocess.run([os.path.join(SCRIPTS, "report"), "--build-dir", build, out],
                                     cwd=where, stdin=subprocess.DEVNULL, capture_output=True,
                                     text=True, timeout=TIMEOUT_S, check=False)
                self.assertLess(time.monotonic() - started, TIMEOUT_S)
                self.assertEqual((run.returncode, run.stdout), (1, ""))
                self.assertRegex(run.stderr, rf"^sumbench-report: .*{message}.*\n$")
                self.assertFalse(os.path.exists(self.pid_file), "a view ran first")


def report_folder(parent, name, lines, machine=None):
    """A report folder whose report.json holds `lines`: (kernel, n, cycles,
    [low, high]) as the latency view gave them, and `machine`'s facts."""
    folder = os.path.join(parent, name)
    os.mkdir(folder)
    with open(os.path.join(folder, "report.json"), "w", encoding="utf-8") as target:
        json.dump({"machine": machine or {},
                   "lines": [{"kernel": kernel, "n": n,
                              "latency": {"cycles": cycles, "ci95_cycles": interval}}
                             for kernel, n, cycles, interval in lines]}, target)
    return folder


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
                         [{"kernel": "gone", "n": 5, "reason": f"{new}: no such line"},
                          {"kernel": "added", "n": 5, "reason": f"{old}: no such line"}])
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
                                            .stdout)["format"], 1)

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

    def test_a_folder_that_is_not_a_report_is_status_1_and_misuse_status_2(self):
        good = report_folder(self.folder, "good", [("looped", 0, 10.0, [9.8, 10.2])])
        os.mkdir(self.path("empty"))
        ticks_only = self.path("ticks-only")
        os.mkdir(ticks_only)
        with open(os.path.join(ticks_only, "report.json"), "w", encoding="utf-8") as target:
            json.dump({"lines": [{"kernel": "looped", "n": 0,
                                  "latency": {"mean_ticks": 8.0, "ci95_ticks": [7.9, 8.1]}}]},
                      target)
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


def a_processor_allowed():
    """A processor this suite may run on (its allowed set need not hold CPU
    0)."""
    return min(os.sched_getaffinity(0))


def package_module(name):
    """A module of the report's package, fresh, as the command imports it from
    the tree."""
    if SCRIPTS not in sys.path:
        sys.path.insert(0, SCRIPTS)
    return importlib.reload(importlib.import_module(f"sumbench.{name}"))


class ProgressLine(unittest.TestCase):
    def test_time_left_is_the_plan_less_the_time_taken(self):
        report = package_module("sitting")
        now = [100.0]
        shown = []
        report.time = types.SimpleNamespace(monotonic=lambda: now[0])
        report.show_progress = shown.append
        report.clear_progress = lambda: None
        progress = report.Progress([("first", 10), ("second", 20), ("third", 5)])
        progress.start("first")
        now[0] += 4
        progress.show()
        now[0] += 10  # longer than planned: nothing of it is left
        progress.show()
        progress.start("second", 30)  # planned again once it is known better
        now[0] += 12.5
        progress.show(" (run 2)")
        self.assertEqual(shown, ["sumbench-report: first, about 35 s left",
                                 "sumbench-report: first, about 31 s left",
                                 "sumbench-report: first, about 25 s left",
                                 "sumbench-report: second, about 35 s left",
                                 "sumbench-report: second (run 2), about 23 s left"])


class QuickSitting(Folders):
    def test_a_real_quick_report_without_the_instruction_counter(self):
        # A build folder with everything but the instruction counter's driver.
        build = self.path("build")
        os.makedirs(os.path.join(build, "bench"))
        # The program as the build gives it to tests (without its pause where it can).
        os.symlink(os.environ.get("SUMBENCH_TEST_PROGRAM", os.path.join(BUILD_DIR, "sumbench")),
                   os.path.join(build, "sumbench"))
        for companion in ("sumbench-latency", "sumbench-crosscheck"):
            source = os.path.join(BUILD_DIR, "bench", companion)
            if os.path.exists(source):
                os.symlink(source, os.path.join(build, "bench", companion))
        # As configuring left it: the driver configured, just not built.
        with open(os.path.join(build, "bench", "companions.json"), "w", encoding="utf-8") as notes:
            json.dump({"sumbench-one-call": {"configured": True}}, notes)
        run = run_report(["--quick", "--build-dir", build, self.path("out")])
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(self.path("out", "report.json"), encoding="utf-8") as source:
            report = json.load(source)
        self.assertLessEqual(TOP_KEYS, set(report))
        self.assertTrue(report["quick"])
        # Every kernel the build describes at the program's counts; the
        # program's column where the program has the line.
        description = description_of([os.path.join(build, "bench", "sumbench-latency")])
        self.assertEqual([(line["kernel"], line["n"]) for line in report["lines"]],
                         every_line(description))
        for line in report["lines"]:
            with self.subTest(kernel=line["kernel"], n=line["n"]):
                if (line["kernel"], line["n"]) in program_lines(description):
                    self.assertEqual(line["program"]["runs"], 3)
                else:
                    self.assertIsNone(line["program"])
                low, high = line["latency"]["ci95_ticks"]
                self.assertLessEqual(low, line["latency"]["mean_ticks"])
                self.assertLessEqual(line["latency"]["mean_ticks"], high)
                self.assertIsNone(line["instructions"])
        # The latency view's rounds took every processor the report had in
        # turn (or stayed where the system ran them, with fewer than four),
        # while the other views ran pinned to one.
        allowed = sorted(os.sched_getaffinity(0))
        with open(self.path("out", "raw", "latency.json"), encoding="utf-8") as source:
            latency = json.load(source)
        self.assertEqual(latency["processors"], allowed if len(allowed) >= 4 else [])
        # It ran as six processes, one after another, each line's figure
        # the mean of theirs.
        self.assertEqual(latency["processes"], 6)
        for line in latency["lines"]:
            self.assertEqual(len(line["process_cycles"]), 6)
            self.assertAlmostEqual(line["cycles"], statistics.fmean(line["process_cycles"]),
                                   delta=0.001)
        self.assertIn("| the latency view ran as | 6 processes, one after another |", run.stdout)
        # The report asks for Valgrind before it looks for the driver.
        why = f"not built yet: cmake --build {build}" if shutil.which("valgrind") else \
            "Valgrind is not installed: "
        self.assertIn(f"- Not in this report: the instruction counts (Valgrind): {why}",
                      run.stdout)
        self.assertEqual(sorted(os.listdir(self.path("out", "raw"))),
                         sorted(["machine.json", "program.json", "latency.json"] +
                                (["crosscheck.json"] if report["lines"][0]["amortised"]
                                 else [])))


def process_view(cycles, chains=None, faster="looped", ratio=1.5):
    """A latency view's JSON as one process gives it: one line at `cycles`,
    the chains (instruction, count, cycles each, cycles read, under the
    floor), and its comparison."""
    chains = chains or [("add", 20, 1, 20.0, False), ("add", 240, 1, 240.0, False)]
    return {
        "processor": "stand-in", "processors": [0], "priority_raised": True,
        "lines": [{"kernel": "looped", "n": 99, "cycles": cycles,
                   "mean_difference_ticks": cycles / 1.4, "samples": 10, "batches": 2}],
        "calibration": [{"instruction": name, "count": count, "expected_cycles": count * each,
                         "cycles": read, "mean_difference_ticks": read / 1.4,
                         "under_floor": floor, "reads": "as_expected"}
                        for name, count, each, read, floor in chains],
        "rules": {"confidence": 0.95, "levels": LEVEL_RULE,
                  "calibration": {"below_cycles": 1.0, "call_share_cycles": 8.0,
                                  "above_fraction": 0.1, "fit_slope": 0.01,
                                  "fit_residual_cycles": 2.0}},
        "comparisons": [{"n": 99, "kernels": ["looped", "closed"], "in": "cycles",
                         "faster": faster, "ratio": ratio, "ci95": [ratio, ratio]}]}


class LatencyProcesses(unittest.TestCase):
    """The report's latency view merged from several processes."""

    def test_figures_levels_and_comparisons_are_taken_over_the_processes(self):
        merge = package_module("latency_processes")
        cycles = [40.0, 40.2, 60.0, 59.8, 40.1, 59.9]
        merged = merge.merged([process_view(c) for c in cycles])
        line = merged["lines"][0]
        self.assertEqual(merged["processes"], 6)
        self.assertEqual(line["process_cycles"], cycles)
        self.assertEqual((line["samples"], line["batches"]), (60, 12))
        half = package_module("intervals").t_quantile(0.975, 5) * statistics.stdev(
            cycles) / math.sqrt(6)
        self.assertEqual(line["cycles"], 50.0)
        self.assertAlmostEqual(line["ci95_cycles"][1] - 50.0, half, places=3)
        # Three processes at each of two levels: shown as levels.
        self.assertEqual(line["levels"], [{"cycles": 40.1, "share": 0.5},
                                          {"cycles": 59.9, "share": 0.5}])
        # Closed faster by 1.5 and 2.0 in two processes, looped by 1.2 in
        # another: the geometric mean of closed's advantage.
        views = [process_view(50.0, faster=f, ratio=r)
                 for f, r in (("closed", 1.5), ("closed", 2.0), ("looped", 1.2))]
        comparison = merge.merged(views)["comparisons"][0]
        self.assertEqual(comparison["faster"], "closed")
        self.assertAlmostEqual(comparison["ratio"], (1.5 * 2.0 / 1.2) ** (1 / 3), places=4)
        self.assertLess(comparison["ci95"][0], 1)
        # Processes that timed other lines are refused.
        other = process_view(50.0)
        other["lines"][0]["n"] = 98
        with self.assertRaises(merge.Failure):
            merge.merged([process_view(50.0), other])

    def test_chains_are_read_from_their_merged_cycles(self):
        merge = package_module("latency_processes")
        # A chain 3 cycles off the others' fit in one process, and 1 cycle
        # the other way in two more: merged it reads right.
        def chains(long_read):
            return [("add", 20, 1, 20.0, False), ("add", 60, 1, 60.0, False),
                    ("add", 240, 1, 240.0, False), ("imul", 100, 3, long_read, False),
                    ("add", 4, 1, 12.0, True)]
        merged = merge.merged([process_view(50.0, chains(r)) for r in (303.0, 299.0, 299.0)])
        self.assertIsNone(merged["calibration_warning"])
        self.assertFalse(merged["calibration_fit"]["off"])
        self.assertEqual(merged["calibration"][4]["reads"], "hidden")
        # Off in every process: off merged, said as the view says it.
        merged = merge.merged([process_view(50.0, chains(r)) for r in (303.0, 304.0)])
        self.assertTrue(merged["calibration_fit"]["off"])
        self.assertEqual(merged["calibration_warning"],
                         "imul x100 read +3.5 cycles from the chains' fit")
        merged = merge.merged([process_view(50.0, [("add", 20, 1, 18.0, False),
                                                   ("add", 240, 1, 240.0, False)])] * 2)
        self.assertEqual(merged["calibration"][0]["reads"], "below")
        self.assertEqual(merged["calibration_warning"],
                         "add x20 read 18.0 cycles for 20 (below its cycles)")

    def test_one_process_merged_reads_as_the_view_read_itself(self):
        latency = os.path.join(BUILD_DIR, "bench", "sumbench-latency")
        if not os.path.exists(latency):
            self.skipTest("no sumbench-latency in this build")
        run = subprocess.run([latency, "--json", "--duration=0.3"], capture_output=True,
                             text=True, check=True)
        view = json.loads(run.stdout)
        merged = package_module("latency_processes").merged([view])
        self.assertEqual([c["reads"] for c in merged["calibration"]],
                         [c["reads"] for c in view["calibration"]])
        for key in ("slope", "intercept_cycles", "largest_residual_cycles"):
            self.assertAlmostEqual(merged["calibration_fit"][key], view["calibration_fit"][key],
                                   delta=0.01)
        self.assertEqual(merged["calibration_fit"]["off"], view["calibration_fit"]["off"])


# A stand-in latency view of a build whose every line reads TICKS ticks and
# 1.4 times that in cycles, give or take a tick from run to run.
AB_STAND_IN = """#!/bin/sh
runs="$(dirname "$0")/runs"
echo x >> "$runs"
# Which build ran, in one list beside both builds' folders.
basename "$(dirname "$(dirname "$0")")" >> "$(dirname "$0")/../../order"
wobble=$(( $(wc -l < "$runs") % 3 ))
printf '{"processor": "stand-in", "rules": {"levels": {"min_share": 0.2, "separation": 4.0, "min_gap": 0.02}}, "lines": ['
first=1
for line in looped:0 looped:99 closed:0 closed:99; do
  [ $first = 1 ] || printf ', '
  first=0
  printf '{"kernel": "%s", "n": %s, "mean_difference_ticks": %s.%s, "cycles": %s.%s}' \\
         "${line%%:*}" "${line#*:}" TICKS $wobble $(( TICKS * 14 / 10 )) $wobble
done
printf ']}\\n'
"""


def ab_sitting(lines, blocks):
    """An A/B sitting's model around `lines`, quiet, of `blocks` blocks."""
    return {"old": {"folder": "o"}, "new": {"folder": "n"}, "blocks": blocks,
            "order": [list(order) for order in package_module("ab").BLOCK_ORDERS],
            "run_seconds": 0.25,
            "machine": {"processor": "p", "cpu": 0, "date": "d", "quick": False,
                        "others_share": 0.0, "loaded": False},
            "lines": lines}


class Figures(unittest.TestCase):
    def test_a_figure_differs_from_its_bounds_and_a_ratio_keeps_its_side_of_one(self):
        figures = package_module("figures")
        for value, interval, digits, reference, text in (
                (1.5412, [1.5401, 1.5433], 2, None, "1.541 (1.540 … 1.543)"),
                (14.0, [14.0, 14.0], 1, None, "14.0 (14.0 … 14.0)"),  # no spread to show
                (-0.04, [-0.2, 0.1], 1, None, "0.0 (-0.2 … 0.1)"),
                (1.0025, [1.0003, 1.0049], 3, 1, "1.0025 (1.0003 … 1.0049)"),
                (0.9990, [0.9979, 1.0004], 3, 1, "0.9990 (0.9979 … 1.0004)"),
                (1.2, [1.1, 1.3], 3, 1, "1.200 (1.100 … 1.300)"),
                (None, [1.0, 2.0], 1, None, "n/a")):
            with self.subTest(value=value, interval=interval):
                self.assertEqual(figures.interval_text(value, interval, digits, reference), text)
        self.assertEqual([figures.signed_text(v) for v in (-0.04, 0.04, -1.25, 2.0)],
                         ["+0.0", "+0.0", "-1.2", "+2.0"])


class BeforeAfterStatistics(unittest.TestCase):
    """The A/B sitting's intervals and verdicts, on values of known result."""

    def test_t_quantiles_are_the_tables(self):
        intervals = package_module("intervals")
        for probability, df, table in ((0.975, 1, 12.706), (0.975, 9, 2.262),
                                       (0.975, 30, 2.042), (0.995, 7, 3.499)):
            with self.subTest(p=probability, df=df):
                self.assertAlmostEqual(intervals.t_quantile(probability, df), table, places=3)

    def test_paired_blocks_cancel_drift_and_give_the_ratio(self):
        intervals = package_module("intervals")
        # Old, new, new, old and new, old, old, new over a drift of a
        # thousandth a run: each block's two pairs see it with opposite
        # signs, so no change is told.
        drift = [([1000.0, 1003.0], [1001.0, 1002.0]), ([1005.0, 1006.0], [1004.0, 1007.0]),
                 ([1008.0, 1011.0], [1009.0, 1010.0]), ([1013.0, 1014.0], [1012.0, 1015.0])]
        ratio, interval = intervals.paired_ratio(drift)
        self.assertAlmostEqual(ratio, 1.0, places=5)
        self.assertEqual(package_module("rules").verdict(interval), "same")
        # The runs side by side in time are the units, each block's first old
        # run with its first new one: 10 and 11, 20 and 24 are 1.1 and 1.2,
        # whose mean log is the ratio (not 35 / 30 of the block's sums).
        ratio, interval = intervals.paired_ratio([([10.0, 20.0], [11.0, 24.0])] * 3)
        self.assertAlmostEqual(ratio, math.sqrt(1.1 * 1.2), places=12)
        self.assertLess(interval[0], 1.1)
        # The same 20% in every block, whatever the level: a tight interval.
        levels = [([10.0, 10.0], [12.0, 12.0]), ([40.0, 40.0], [48.0, 48.0]),
                  ([25.0, 25.0], [30.0, 30.0])]
        ratio, interval = intervals.paired_ratio(levels)
        self.assertAlmostEqual(ratio, 1.2, places=12)
        self.assertAlmostEqual(interval[0], 1.2, places=12)
        self.assertEqual(package_module("rules").verdict(interval), "slower")
        self.assertEqual(package_module("rules").verdict([0.8, 0.9]), "faster")
        # Blocks that disagree: the interval is Student's over the blocks'
        # log ratios, and wider where it must hold for four lines together.
        mixed = [([10.0], [11.0]), ([10.0], [10.5]), ([10.0], [9.5]), ([10.0], [10.0])]
        logs = [math.log(v) for v in (1.1, 1.05, 0.95, 1.0)]
        half = intervals.t_quantile(0.975, 3) * statistics.stdev(logs) / 2
        ratio, (low, high) = intervals.paired_ratio(mixed)
        self.assertAlmostEqual(math.log(ratio), statistics.fmean(logs), places=12)
        self.assertAlmostEqual(math.log(high) - math.log(ratio), half, places=9)
        _, (low_4, high_4) = intervals.paired_ratio(mixed, lines=4)
        self.assertLess(low_4, low)
        self.assertGreater(high_4, high)
        # Ten blocks, two of them holding a run at a far level (a block 30%
        # up, one 20% down): those are trimmed with the next on each side,
        # so the ratio is the middle blocks' 5% and tells it, where the plain
        # mean's interval spans 1.
        far = [([10.0], [10.0 * r]) for r in (1.05, 1.04, 1.06, 1.05, 1.05, 1.04, 1.06,
                                               1.05, 1.3, 0.8)]
        ratio, interval = intervals.paired_ratio(far, lines=4)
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
        self.assertIsNone(intervals.paired_ratio([([0.0], [1.0]), ([1.0], [1.0])]))
        self.assertIsNone(intervals.paired_ratio([([1.0], [1.0])]))

    def test_runs_in_two_levels_are_shown_as_levels(self):
        intervals = package_module("intervals")
        two = [40.0, 40.2, 39.9, 40.1, 40.0, 46.0, 46.1, 45.8]
        self.assertEqual([(round(level["cycles"], 2), level["share"])
                          for level in intervals.levels(two, LEVEL_RULE)],
                         [(40.04, 0.625), (45.97, 0.375)])
        # One level where the groups are close, or apart by their spread but
        # within the rule's gap (the counter's step), or a group is small, or
        # the values spread evenly.
        for values in ([40.0, 40.2, 39.9, 40.1, 40.0, 40.4, 40.3, 40.5],
                       [40.0, 40.0, 40.0, 40.0, 40.7, 40.7, 40.7, 40.7],
                       [40.0, 40.2, 39.9, 40.1, 40.0, 40.1, 40.2, 46.0],
                       [float(v) for v in range(30, 50)]):
            with self.subTest(values=values):
                self.assertEqual(len(intervals.levels(values, LEVEL_RULE)), 1)

    def test_levels_are_cut_once_for_both_builds_and_compared_like_with_like(self):
        intervals, ab = package_module("intervals"), package_module("ab")
        # Old runs at 40 and 60, new ones 10% up at 44 and 66: one cut serves
        # both, so each level is compared with its like, in equal shares.
        old = [40.0, 40.2, 39.8, 40.1, 60.0, 60.3, 59.9, 39.9]
        new = [44.0, 44.2, 43.8, 44.1, 66.0, 66.3, 65.9, 43.9]
        split = intervals.like_levels(old, new, 1.1, LEVEL_RULE)
        self.assertEqual([round(level["cycles"], 3) for level in split["old"]], [40.0, 60.067])
        self.assertEqual([round(level["cycles"], 3) for level in split["new"]], [44.0, 66.067])
        self.assertEqual([level["share"] for level in split["new"]], [0.625, 0.375])
        self.assertFalse(split["shares_differ"])
        # Cut without taking the ratio back, the new build's lower level
        # would sit above old's cut and the levels would mix.
        self.assertGreater(split["cut"], 44.0)
        self.assertLess(split["cut"], 59.9)
        self.assertIsNone(intervals.like_levels([40.0, 40.1, 39.9, 40.2] * 2, [44.0] * 8, 1.1,
                                                LEVEL_RULE))
        # Runs of one level whose ticks ratio is not their cycles' (another
        # rate): taken back by the wrong scale, each build's runs would form
        # a "level" of their own; that is the change, not a level.
        self.assertIsNone(intervals.like_levels([14.0, 14.1, 14.2] * 4, [16.0, 16.1, 16.2] * 4,
                                                1.2, LEVEL_RULE))
        # Old mostly at the lower level, new mostly at the upper, over 24
        # runs each: the shares differ, and the line's ratio, a mix of other
        # proportions, gets no verdict.
        low, high = [40.0, 40.1, 39.9], [60.0, 60.1, 59.9]
        old, new = low * 7 + high, low + high * 7
        self.assertTrue(intervals.like_levels(old, new, 1.0, LEVEL_RULE, lines=4)["shares_differ"])
        blocks = [([(o1, o1), (o2, o2)], [(n1, n1), (n2, n2)])
                  for o1, o2, n1, n2 in zip(old[0::2], old[1::2], new[0::2], new[1::2])]
        line = ab.line_of(("closed", 99), blocks, 4, loaded=False, rule=LEVEL_RULE)
        self.assertIsNone(line["verdict"])
        self.assertIn("other shares (old 12%, new 88% at the upper)", line["why"])
        self.assertEqual([level["share"] for level in line["new"]["levels"]], [0.125, 0.875])
        self.assertIn("| closed, n = 99 | 40.0 (88%), 40.0 (12%); new / old 1.000 | 60.0 (12%), "
                      "60.0 (88%); new / old 1.000 |", ab.markdown(ab_sitting([line], 12)))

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
        line = ab.line_of(("closed", 99), blocks, 4, loaded=False)
        self.assertEqual((line["verdict"], line["ratio"]), ("slower", 1.2))
        self.assertEqual((line["old"]["cycles"], line["old"]["ci95_cycles"]), (14.0, [14.0, 14.0]))
        self.assertEqual(line["old"]["levels"], [{"cycles": 14.0, "share": 1.0}])
        self.assertEqual(len(line["new"]["runs"]), 6)
        line = ab.line_of(("closed", 99), blocks, 4, loaded=True)
        self.assertIsNone(line["verdict"])
        self.assertIn("loaded", line["why"])
        # The ratio is of cycles, each run's at its own rate: the same ticks
        # at a slower clock are 10% more work; without cycles, of ticks.
        clock = [([(10.0, 14.0)] * 2, [(10.0, 15.4)] * 2)] * 3
        line = ab.line_of(("closed", 99), clock, 4, loaded=False)
        self.assertEqual((line["ratio"], line["ratio_in"]), (1.1, "cycles"))
        ticks_only = [([(10.0, None)] * 2, [(11.0, None)] * 2)] * 3
        line = ab.line_of(("closed", 99), ticks_only, 4, loaded=False)
        self.assertEqual((line["ratio"], line["ratio_in"]), (1.1, "ticks"))
        # A figure at zero has no ratio, and its line is still drawn.
        zero = ab.line_of(("closed", 0), [([(0.0, 0.0)] * 2, [(0.0, 0.0)] * 2)] * 3, 4, False)
        self.assertEqual((zero["verdict"], zero["why"]),
                         (None, "a figure at or below zero: no ratio"))
        self.assertIn("| closed, n = 0 | 0.0 (0.0 … 0.0) | 0.0 (0.0 … 0.0) | n/a | none: a "
                      "figure at or below zero: no ratio |", ab.markdown(ab_sitting([zero], 3)))


class BeforeAfterSitting(Folders):
    def build(self, name, ticks, described=None):
        """A build folder whose latency view is a stand-in reading `ticks`."""
        bench = self.path(name, "bench")
        os.makedirs(bench)
        view = os.path.join(bench, "sumbench-latency")
        with open(view, "w", encoding="utf-8") as target:
            target.write(describing(AB_STAND_IN.replace("TICKS", str(ticks)), described))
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
                with open(self.path(out, "ab.md" if "--json" not in arguments else "ab.json"),
                          encoding="utf-8") as printed:
                    self.assertEqual(run.stdout, printed.read())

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
                text = ab.markdown(result)
                self.assertIn("\nLoaded: other programs took " if loaded else
                              "\nNot loaded: other programs took 0.0% of CPU ", text)
                self.assertTrue(text.endswith(
                    "\nNo verdict on any line: nothing was told (each line says why).\n" if loaded
                    else "\nChanged: looped at 0 slower, looped at 99 slower, closed at 0 slower, "
                         "closed at 99 slower.\n"), text[-200:])
                os.remove(self.path("order"))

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
    test_listing.list_cases_if_asked(sys.modules[__name__])
    SCRIPTS, BUILD_DIR, VERSION = sys.argv[1:4]
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:], verbosity=2)
