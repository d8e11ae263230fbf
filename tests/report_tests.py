#!/usr/bin/env python3
"""The report: its assembly, Markdown and JSON from fixed raw outputs of every
view (report-fixture/), its refusal of a folder that holds files, and one real
quick sitting end to end, with the instruction counter's driver missing.

Usage: report_tests.py SCRIPTS_DIR BUILD_DIR VERSION [unittest arguments]
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import test_listing


SCRIPTS = BUILD_DIR = VERSION = None
FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "report-fixture")
TIMEOUT_S = 300
# What --quick promises for the whole sitting.
QUICK_LIMIT_S = 120
LINES = [("looped", 0), ("looped", 99), ("closed", 0), ("closed", 99)]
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
        self.assertTrue(report["quick"])
        self.assertEqual(report["machine"]["processor"], "AMD EPYC")
        self.assertAlmostEqual(report["machine"]["counter_hz"], 2.445e9, delta=1e7)
        self.assertEqual([(line["kernel"], line["n"]) for line in report["lines"]], LINES)
        for line in report["lines"]:
            self.assertLessEqual(LINE_KEYS, set(line))
        looped_99 = report["lines"][1]
        self.assertEqual(looped_99["program"], {"runs": 3, "median_ticks": 50, "min_ticks": 25,
                                                "max_ticks": 171,
                                                "sd_ticks": looped_99["program"]["sd_ticks"]})
        self.assertEqual(looped_99["instructions"], 170)
        self.assertEqual(looped_99["amortised"]["repetitions"], 3)
        self.assertAlmostEqual(looped_99["amortised"]["median_ticks"], 26.9, delta=0.01)
        self.assertAlmostEqual(looped_99["latency"]["mean_ticks"], 46.394, delta=0.001)
        self.assertEqual(len(looped_99["latency"]["ci95_ticks"]), 2)
        self.assertIsInstance(looped_99["latency"]["unstable"], bool)
        self.assertEqual([(c["n"], c["faster"]) for c in report["comparisons"]],
                         [(0, "looped"), (99, "closed")])
        self.assertEqual(len(report["comparisons"][1]["ci95"]), 2)

    def test_markdown_gives_the_machine_the_table_the_comparison_and_what_to_trust(self):
        _, text = self.report_from(FIXTURE)
        self.assertTrue(text.startswith("# sumbench quick report: AMD EPYC, virtual machine, "
                                        "2026-12-20 11:51 UTC\n"), text[:200])
        self.assertIn("| counter step | 24.50 ticks |", text)
        self.assertIn("| empty CPUID+RDTSC sample | min 2,352, median 2,401 ticks |", text)
        self.assertIn("| looped (loop over blocks), n = 99 | 50, 25 … 171, sd 78 | "
                      "46.4 (40.0 … 52.8) | 26.9, 26.3 … 27.3 | 170 |", text)
        self.assertIn("- n = 99: closed is 1.17x faster than looped (95% interval 1.07–1.26)",
                      text)
        trust = text.split("## What to trust here\n\n")[1]
        self.assertIn("CPUID is intercepted here", trust)
        self.assertIn("trust the latency view", trust)
        self.assertIn("This is a quick report", trust)

    def test_a_view_that_did_not_run_says_why_in_its_column(self):
        raw = self.raw_copy(without=["instructions.json", "crosscheck.json"])
        with open(os.path.join(raw, "machine.json"), encoding="utf-8") as source:
            machine = json.load(source)
        machine["instructions_missing"] = "not measured: Valgrind is not installed"
        machine["crosscheck_missing"] = "not measured: no sumbench-crosscheck"
        with open(os.path.join(raw, "machine.json"), "w", encoding="utf-8") as target:
            json.dump(machine, target)
        report, text = self.report_from(raw)
        self.assertTrue(all(line["instructions"] is None and line["amortised"] is None
                            for line in report["lines"]))
        self.assertEqual(text.count("| not measured: Valgrind is not installed |"), 4)
        self.assertEqual(text.count("| not measured: no sumbench-crosscheck |"), 4)
        self.assertFalse(os.path.exists(self.path("out", "report.svg")))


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
        started = time.monotonic()
        run = run_report(["--quick", "--build-dir", build, self.path("out")])
        seconds = time.monotonic() - started
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertLess(seconds, QUICK_LIMIT_S)
        with open(self.path("out", "report.json"), encoding="utf-8") as source:
            report = json.load(source)
        self.assertLessEqual(TOP_KEYS, set(report))
        self.assertTrue(report["quick"])
        self.assertEqual([(line["kernel"], line["n"]) for line in report["lines"]], LINES)
        for line in report["lines"]:
            with self.subTest(kernel=line["kernel"], n=line["n"]):
                self.assertEqual(line["program"]["runs"], 3)
                low, high = line["latency"]["ci95_ticks"]
                self.assertLessEqual(low, line["latency"]["mean_ticks"])
                self.assertLessEqual(line["latency"]["mean_ticks"], high)
                self.assertIsNone(line["instructions"])
        self.assertIn("not measured:", run.stdout)
        self.assertEqual(sorted(os.listdir(self.path("out", "raw"))),
                         sorted(["machine.json", "program.json", "latency.json"] +
                                (["crosscheck.json"] if report["lines"][0]["amortised"]
                                 else [])))


if __name__ == "__main__":
    test_listing.list_cases_if_asked(sys.modules[__name__])
    SCRIPTS, BUILD_DIR, VERSION = sys.argv[1:4]
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:], verbosity=2)
