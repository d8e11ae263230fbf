#!/usr/bin/env python3
"""The built latency view as a command: help, version and description, what
cannot be written, bad arguments and processors, and the high priority its
JSON says it was granted or refused.

Usage: latency_command_tests.py EMULATOR LATENCY VERSION [unittest arguments]
  EMULATOR: wine for a Windows build, native for a native one.
"""
import json
import os
import subprocess
import sys
import unittest

from latency_view import (BUILT, QUICK, TIMEOUT_S, a_processor_allowed, described,
                          latency_command, main, run_latency)


class Arguments(unittest.TestCase):
    def test_help_and_version_go_to_standard_output(self):
        status, stdout, stderr = run_latency(["--help"])
        self.assertEqual((status, stderr), (0, ""))
        self.assertRegex(stdout, r"^usage: sumbench-latency \[--counts N\[,N\.\.\.\]\]")
        for option in ("--samples", "--duration", "--cpu", "--json", "--describe", "--version"):
            self.assertIn(option, stdout)
        self.assertEqual(run_latency(["-h"]), (0, stdout, ""))
        status, stdout, stderr = run_latency(["--version"])
        self.assertEqual((status, stdout, stderr), (0, f"sumbench-latency {BUILT.version}\n", ""))

    def test_what_cannot_be_written_is_a_write_error(self):
        for option in ("--help", "--version", "--describe"):
            with self.subTest(option=option), open("/dev/full", "w", encoding="ascii") as full:
                run = subprocess.run(latency_command([option]), stdin=subprocess.DEVNULL,
                                     stdout=full, stderr=subprocess.PIPE, text=True,
                                     env=dict(os.environ, WINEDEBUG="-all"),
                                     timeout=TIMEOUT_S, check=False)
                self.assertEqual(run.returncode, 1)
                self.assertEqual(run.stderr.replace("\r\n", "\n"),
                                 "sumbench-latency: write error: No space left on device\n")

    def test_describe_gives_the_kernel_table_and_the_blocks_in_its_order(self):
        description = described()
        self.assertEqual(set(description), {"compiler", "block_length", "settle_pause_ms",
                                            "kernels", "blocks", "growing_counts"})
        growing = description["growing_counts"]
        self.assertEqual(growing, sorted(set(growing)))
        names = [kernel["name"] for kernel in description["kernels"]]
        self.assertEqual(len(set(names)), len(names))
        for kernel in description["kernels"]:
            self.assertEqual(set(kernel), {"name", "label", "symbol", "growth", "benchmark"})
            self.assertIn(kernel["growth"], ("linear", "constant"))
        # The program's lines follow the table, each kernel's counts rising.
        places = [(names.index(block["kernel"]), block["n"]) for block in description["blocks"]]
        self.assertEqual(places, sorted(set(places)))
        self.assertGreater(description["block_length"], 0)

    def test_bad_arguments_give_a_usage_line_and_status_2(self):
        table = [
            (["--counts"], "missing a value after: '--counts'"),
            (["--counts", ""], "not a list of at most 16 counts"),
            (["--counts", "1,,2"], "not a list of at most 16 counts"),
            (["--counts", "-1"], "not a list of at most 16 counts"),
            (["--counts", "2147483648"], "not a list of at most 16 counts"),
            (["--counts", ",".join(["1"] * 17)], "not a list of at most 16 counts"),
            (["--counts", "\u0663"], "not a list of at most 16 counts"),
            (["--samples", "999"], "not a sample count from 1000 to 100000000: '999'"),
            (["--samples", "1e6"], "not a sample count"),
            (["--samples", "100000001"], "not a sample count"),
            (["--cpu", "x"], "not a processor number: 'x'"),
            (["--cpu=x"], "not a processor number: 'x'"),
            (["--duration", "0"], "not a duration from 0.1 to 3600 seconds: '0'"),
            (["--duration", "1e3"], "not a duration"),
            (["--duration", "3601"], "not a duration"),
            (["--duration", "1.2.3"], "not a duration"),
            (["--duration"], "missing a value after: '--duration'"),
            (["--frobnicate"], "unknown argument: '--frobnicate'"),
            (["99"], "unknown argument: '99'"),
        ]
        for arguments, message in table:
            with self.subTest(arguments=arguments):
                status, stdout, stderr = run_latency(arguments)
                self.assertEqual((status, stdout), (2, ""))
                lines = stderr.splitlines()
                self.assertEqual(len(lines), 2, stderr)
                self.assertTrue(lines[0].startswith("usage: sumbench-latency "), stderr)
                self.assertTrue(lines[1].startswith("sumbench-latency: " + message), stderr)

    def test_a_processor_that_is_not_there_or_not_allowed_is_misuse(self):
        allowed = sorted(os.sched_getaffinity(0))
        cases = [(4000, None)]
        if len(allowed) > 1:  # one that is there, but outside what the view may use
            cases.append((allowed[-1], allowed[:1]))
        for cpu, processors in cases:
            with self.subTest(cpu=cpu, allowed=processors):
                status, stdout, stderr = run_latency(QUICK + ["--cpu", str(cpu)], processors)
                self.assertEqual((status, stdout), (2, ""))
                self.assertRegex(stderr, rf"^usage: .*\nsumbench-latency: not a processor this "
                                         rf"process may run on: '{cpu}'\n$")


class Priority(unittest.TestCase):
    def test_the_json_says_whether_the_high_priority_was_granted(self):
        if BUILT.emulator:
            self.skipTest("Windows grants the high priority class to every user")
        if os.geteuid() != 0:
            self.skipTest("needs root, to run the view both as root (granted) and as nobody "
                          "(refused); as another user only the refusal could be seen")
        for user, granted in ((None, True), ("nobody", False)):
            with self.subTest(user=user):
                command = latency_command(QUICK + ["--json", f"--cpu={a_processor_allowed()}"])
                if user:
                    command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                               *command]
                run = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True,
                                     text=True, timeout=TIMEOUT_S, check=False)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertIs(json.loads(run.stdout)["priority_raised"], granted)


if __name__ == "__main__":
    main(sys.modules[__name__])
