#!/usr/bin/env python3
"""The built cross-check: what it records beside its results (plain values,
the compiler and the version), the counts it times, and the complexities it
states. Its times are not judged.

Usage: crosscheck_tests.py CROSSCHECK LATENCY VERSION [unittest arguments]
  LATENCY: the latency view of the same build, or none.
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

import test_listing
from at_a_terminal import run_at_a_terminal


CROSSCHECK = LATENCY = VERSION = None
TIMEOUT_S = 300
NUMBER = re.compile(r"^-?[0-9]+(\.[0-9]+)?([eE][-+]?[0-9]+)?$")
# What the cross-check adds to Google Benchmark's own context.
NUMBERS = ("tsc_hz", "tsc_step_ticks", "block_length", "empty_cpuid_rdtsc_min_ticks",
           "empty_cpuid_rdtsc_median_ticks", "empty_lfence_rdtsc_min_ticks",
           "empty_lfence_rdtsc_median_ticks")
WORDS = ("hypervisor_present", "invariant_tsc")
NAMES = ("processor", "compiler")


def run_crosscheck(*arguments):
    run = subprocess.run([CROSSCHECK, "--benchmark_min_time=0.001", *arguments],
                         stdin=subprocess.DEVNULL, capture_output=True, text=True,
                         timeout=TIMEOUT_S, check=False)
    if run.returncode != 0:
        raise AssertionError(f"status {run.returncode}: {run.stderr}")
    return run.stdout


# One short benchmark, for the tests of the command line.
ONE = ["--benchmark_filter=looped/0/", "--benchmark_min_time=0.001"]


def run_raw(arguments, stdout=subprocess.PIPE, close_stdout=False):
    run = subprocess.run([CROSSCHECK, *arguments], stdin=subprocess.DEVNULL, stdout=stdout,
                         stderr=subprocess.PIPE, text=True, timeout=TIMEOUT_S, check=False,
                         pass_fds=() if not close_stdout else (),
                         preexec_fn=(lambda: os.close(1)) if close_stdout else None)
    return run.returncode, run.stdout, run.stderr


class CommandLine(unittest.TestCase):
    def test_help_and_version_go_to_standard_output(self):
        status, stdout, stderr = run_raw(["--help"])
        self.assertEqual((status, stderr), (0, ""))
        self.assertTrue(stdout.startswith("usage: sumbench-crosscheck "), stdout)
        for flag in ("--benchmark_filter", "--benchmark_repetitions", "--benchmark_out=",
                     "--benchmark_format", "--version", "ticks_per_call"):
            self.assertIn(flag, stdout)
        self.assertEqual(run_raw(["-h"])[:2], (0, stdout))
        self.assertEqual(run_raw(["--version"]), (0, f"sumbench-crosscheck {VERSION}\n", ""))

    def test_misuse_is_a_usage_line_and_status_2(self):
        table = [
            (["--frobnicate"], "unknown argument or bad value: '--frobnicate'"),
            (["99"], "unknown argument or bad value: '99'"),
            (["--benchmark_format=xml"], "not a format (console or json): "
                                         "'--benchmark_format=xml'"),
            (["--benchmark_out_format=yaml"], "not a format (console or json): "
                                              "'--benchmark_out_format=yaml'"),
            (["--benchmark_repetitions=abc"], "not a repetition count from 1 to 1000: "
                                              "'--benchmark_repetitions=abc'"),
            (["--benchmark_repetitions=-3"], "not a repetition count from 1 to 1000: "
                                             "'--benchmark_repetitions=-3'"),
            (["--benchmark_repetitions=0"], "not a repetition count from 1 to 1000: "
                                            "'--benchmark_repetitions=0'"),
            (["--benchmark_repetitions=100000000000"], "not a repetition count from 1 to 1000: "
                                                       "'--benchmark_repetitions=100000000000'"),
        ] + [([f"--benchmark_min_time={value}"], "not a time above 0 and at most 3600 seconds: "
                                                 f"'--benchmark_min_time={value}'")
             for value in ("-1", "0", "0.0", "abc", "1e3", "3601", "1..2", "")]
        for arguments, message in table:
            with self.subTest(arguments=arguments):
                status, stdout, stderr = run_raw(ONE + arguments)
                self.assertEqual((status, stdout), (2, ""))
                self.assertIn("usage: sumbench-crosscheck ", stderr)
                self.assertEqual(stderr.splitlines()[-1], "sumbench-crosscheck: " + message)

    def test_a_filter_that_matches_nothing_is_status_2(self):
        for pattern in ("no_such_benchmark", "looped/(0"):
            with self.subTest(filter=pattern):
                status, stdout, stderr = run_raw(["--benchmark_min_time=0.001",
                                                  f"--benchmark_filter={pattern}"])
                self.assertEqual((status, stdout), (2, ""))
                self.assertEqual(stderr.splitlines()[-1],
                                 f"sumbench-crosscheck: no benchmark matches '{pattern}'")

    def test_an_output_file_that_cannot_be_opened_names_itself_and_why(self):
        with tempfile.TemporaryDirectory() as folder:
            missing = os.path.join(folder, "missing", "out.json")
            status, stdout, stderr = run_raw(ONE + [f"--benchmark_out={missing}"])
            self.assertEqual((status, stdout), (1, ""))
            self.assertEqual(stderr, f"sumbench-crosscheck: {missing}: No such file or "
                                     "directory\n")
            # One that can be written is written; a new one is not left by a failure.
            written = os.path.join(folder, "out.json")
            status, _, stderr = run_raw(ONE + [f"--benchmark_out={written}"])
            self.assertEqual(status, 0, stderr)
            self.assertIn("benchmarks", json.load(open(written, encoding="utf-8")))

    def test_results_that_cannot_be_written_are_a_failure(self):
        with open("/dev/full", "w", encoding="ascii") as full:
            # Standard output's failures told as the program tells them, a
            # file's with its name.
            cases = [("a full disk", ONE, full, False, "No space left on device"),
                     ("a full --benchmark_out file", ONE + ["--benchmark_out=/dev/full"],
                      subprocess.DEVNULL, False,
                      "the --benchmark_out file: No space left on device"),
                     ("a closed standard output", ONE, None, True, "Bad file descriptor"),
                     ("the help to a full disk", ["--help"], full, False,
                      "No space left on device"),
                     ("the version to a full disk", ["--version"], full, False,
                      "No space left on device")]
            for name, arguments, stdout, close, reason in cases:
                with self.subTest(name):
                    status, _, stderr = run_raw(arguments, stdout=stdout, close_stdout=close)
                    self.assertEqual(status, 1, stderr)
                    self.assertEqual(stderr.splitlines()[-1],
                                     "sumbench-crosscheck: write error: " + reason)


    def test_colour_on_a_terminal_unless_no_color_is_set(self):
        for no_color, coloured in ((None, True), ("1", False), ("", True)):
            with self.subTest(NO_COLOR=no_color):
                environment = {k: v for k, v in os.environ.items() if k != "NO_COLOR"}
                if no_color is not None:
                    environment["NO_COLOR"] = no_color
                status, written = run_at_a_terminal([CROSSCHECK] + ONE, "stdout", TIMEOUT_S,
                                                    env=environment)
                self.assertEqual(status, 0)
                self.assertIn(b"looped/0", written)
                self.assertEqual(b"\x1b[" in written, coloured)


class Description(unittest.TestCase):
    def test_describe_is_the_latency_views_description_and_names_the_benchmarks(self):
        described = json.loads(run_crosscheck("--describe"))
        if LATENCY:
            run = subprocess.run([LATENCY, "--describe"], stdin=subprocess.DEVNULL,
                                 capture_output=True, text=True, timeout=TIMEOUT_S, check=True)
            self.assertEqual(described, json.loads(run.stdout))
        # The results carry the same description, so that they name their
        # kernels wherever they are read.
        context = json.loads(run_crosscheck("--benchmark_filter=/99/",
                                            "--benchmark_format=json"))["context"]
        self.assertEqual(json.loads(context["description"]), described)
        self.assertFalse([key for key in context if key.startswith("kernel")], context)
        # Every kernel of the table is timed at the program's counts and at
        # every growing count, under the name the description gives.
        names = set(run_crosscheck("--benchmark_list_tests=true").split())
        counts = sorted({block["n"] for block in described["blocks"]}) + \
            described["growing_counts"]
        for kernel in described["kernels"]:
            for n in counts:
                with self.subTest(kernel=kernel["name"], n=n):
                    self.assertIn(f"{kernel['benchmark']}/{n}/real_time", names)


class Context(unittest.TestCase):
    def test_every_added_value_is_one_number_or_one_word(self):
        context = json.loads(run_crosscheck("--benchmark_filter=/99/",
                                            "--benchmark_format=json"))["context"]
        for key in NUMBERS:
            self.assertRegex(context.get(key, ""), NUMBER, key)
        self.assertGreater(float(context["tsc_hz"]), 0)
        for key in WORDS:
            self.assertIn(context.get(key), ("yes", "no"), key)
        for key in NAMES:
            self.assertTrue(context.get(key), key)
        self.assertRegex(context["compiler"], r"^(GCC|Clang) [0-9]+\.[0-9]+\.[0-9]+$")
        self.assertEqual(context["sumbench_version"], VERSION)


class Benchmarks(unittest.TestCase):
    def test_the_closed_form_is_timed_at_every_remainder(self):
        names = run_crosscheck("--benchmark_list_tests=true").split()
        block = int(json.loads(run_crosscheck(*ONE, "--benchmark_format=json"))["context"]
                    ["block_length"])
        remainders = {int(re.match(r"BM_sum_multiples_closed_by_remainder/([0-9]+)/", name)
                          .group(1)) % block
                      for name in names if name.startswith("BM_sum_multiples_closed_by_")}
        self.assertEqual(remainders, set(range(block)))
        self.assertIn("BM_sum_multiples_looped/0/real_time", names)
        self.assertIn("BM_sum_multiples_closed/99/real_time", names)

    def test_complexities_are_stated_linear_for_the_loop_constant_for_the_formula(self):
        report = json.loads(run_crosscheck(
            "--benchmark_filter=BM_sum_multiples_(looped|closed)/[0-9]+/",
            "--benchmark_format=json"))
        big_o = {entry["name"]: entry["big_o"] for entry in report["benchmarks"]
                 if entry.get("aggregate_name") == "BigO"}
        self.assertEqual(big_o, {"BM_sum_multiples_looped/real_time_BigO": "N",
                                 "BM_sum_multiples_closed/real_time_BigO": "(1)"})


if __name__ == "__main__":
    test_listing.list_cases_if_asked(sys.modules[__name__])
    CROSSCHECK, LATENCY, VERSION = sys.argv[1:4]
    LATENCY = LATENCY if LATENCY != "none" else None
    test_listing.run_cases(sys.argv[4:])
