#!/usr/bin/env python3
"""The scripts as command-line tools: what they do with the invocations users
get wrong, closed and full outputs, Ctrl+C, terminals, and their package.

Usage: script_tests.py SCRIPTS_DIR VERSION [unittest arguments]
"""
import itertools
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import unittest

from stand_ins import pid_written_to
from script_fixtures import (
    BUILT, CROSSCHECK_JSON, DESCRIBING_VIEW, Fixture, INSTRUCTIONS_JSON, MUTE_DRIVER,
    REPORT_RAW, SILENT_DRIVER, SLOW_STAND_IN, STAND_IN, TIMEOUT_S, close_standard_output, main,
    python_environments, run_script, stderr_at_a_terminal, write_program)


class Invocations(Fixture):
    """One table per script: arguments, then the status and what stdout and
    stderr must say."""

    def check_table(self, script, table):
        name = f"sumbench-{script}"
        for arguments, status, stdout_pattern, stderr_pattern in table:
            with self.subTest(script=script, arguments=arguments):
                run = run_script(script, [a.format(dir=self.folder, program=self.stand_in)
                                          for a in arguments])
                self.assertEqual(run.returncode, status, run.stderr)
                self.assertRegex(run.stdout, stdout_pattern)
                self.assertRegex(run.stderr, stderr_pattern.format(name=re.escape(name)))
                if status == 2:
                    self.assertRegex(run.stderr, r"^usage: ")
                if status not in (0, 2):
                    self.assertEqual(run.stderr.count("\n"), 1, "one line: " + run.stderr)

    def test_common_to_every_script(self):
        for script in ("repeat-runs", "count-instructions", "plot-crosscheck"):
            self.check_table(script, [
                (["--help"], 0, r"^usage: sumbench-", r"^$"),
                (["--version"], 0, rf"^sumbench-{script} {re.escape(BUILT.version)}\n$", r"^$"),
                (["--no-such-option"], 2, r"^$",
                 r"\n{name}: unrecognized arguments: --no-such-option\n$"),
                (["--bogus=1", "x"], 2, r"^$", r"\n{name}: unrecognized arguments: --bogus=1\n$"),
                (["--vers"], 2, r"^$", r"\n{name}: unrecognized arguments: --vers\n$"),
            ])

    def test_output_an_encoding_cannot_hold_is_written_in_plain_forms(self):
        # A Latin-1 or ASCII terminal: "…" cannot be written as it is.
        for encoding, dots in (("latin-1", "..."), ("ascii", "...")):
            with self.subTest(encoding=encoding):
                run = subprocess.run(
                    [os.path.join(BUILT.scripts, "report"), "--compare", REPORT_RAW + "/..",
                     REPORT_RAW + "/.."], stdin=subprocess.DEVNULL, capture_output=True,
                    env=dict(os.environ, PYTHONIOENCODING=encoding), timeout=TIMEOUT_S,
                    check=False)
                self.assertEqual((run.returncode, run.stderr), (0, b""))
                self.assertIn(f" (13.02 {dots} 13.04) ".encode(encoding), run.stdout)
                run = run_script("repeat-runs", ["--help"],
                                 env=dict(os.environ, PYTHONIOENCODING=encoding))
                self.assertEqual((run.returncode, run.stderr), (0, ""))

    def test_repeat_runs(self):
        write_program(self.folder, "true", "#!/bin/sh\nexit 0\n")
        write_program(self.folder, "false", "#!/bin/sh\nexit 1\n")
        self.check_table("repeat-runs", [
            ([], 2, r"^$", r"{name}: the following arguments are required: N"),
            (["0", "{program}"], 2, r"^$", r"{name}: argument N: not a count from 1 to 1000"),
            (["1001", "{program}"], 2, r"^$", r"not a count from 1 to 1000: '1001'"),
            (["99999999999", "{program}"], 2, r"^$", r"not a count from 1 to 1000"),
            (["-1", "{program}"], 2, r"^$", r"{name}: "),
            (["\u0663", "{program}"], 2, r"^$", r"not a count from 1 to 1000: '\u0663'"),
            (["\u00b3", "{program}"], 2, r"^$", r"not a count from 1 to 1000: '\u00b3'"),
            (["2x", "{program}"], 2, r"^$", r"not a count from 1 to 1000"),
            (["1", "{program}", "extra"], 2, r"^$", r"unrecognized arguments: extra"),
            (["1", "{dir}/missing"], 1, r"^$",
             r"^{name}: .*/missing: not an executable program \(build it first\)\n$"),
            (["1", "{dir}/true"], 1, r"^$", r"^{name}: .*/true printed 0 report lines, not 4\n$"),
            (["1", "{dir}/false"], 1, r"^$", r"^{name}: .*/false exited with status 1"),
            (["2", "{program}"], 0, r"^2 runs of .*\nline +min +median +max +mean +sd\n", r"^$"),
            (["1", "{program}"], 0, r"^1 run of ", r"^$"),
            (["--build-dir", "{dir}/nowhere", "1"], 1, r"^$",
             r"^{name}: build first: the build folder .*/nowhere does not exist"),
            (["--build-dir", "{dir}", "1"], 1, r"^$",
             r"^{name}: build first: no .*/bench/sumbench-latency \(cmake --build "),
        ])

    def test_repeat_runs_takes_the_build_it_is_given(self):
        build = os.path.join(self.folder, "obj-x86_64-linux-gnu")
        os.makedirs(os.path.join(build, "bench"))
        shutil.copy(self.stand_in, build)
        write_program(os.path.join(build, "bench"), "sumbench-latency", DESCRIBING_VIEW)
        run = run_script("repeat-runs", ["--build-dir", build, "1"])
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertRegex(run.stdout, rf"^1 run of {re.escape(build)}/sumbench, in ticks\n")

    def test_a_program_that_no_build_describes_names_every_place_looked(self):
        # The scripts in a source tree of their own, never built.
        tree = os.path.join(self.folder, "tree")
        shutil.copytree(BUILT.scripts, os.path.join(tree, "scripts"))
        self.path("tree/CMakeLists.txt", "")
        os.makedirs(os.path.join(self.folder, "alone"))
        lonely = write_program(os.path.join(self.folder, "alone"), "sumbench", STAND_IN)
        run = subprocess.run([os.path.join(tree, "scripts", "repeat-runs"), "1", lonely],
                             stdin=subprocess.DEVNULL, capture_output=True, text=True,
                             timeout=TIMEOUT_S, check=False)
        self.assertEqual(run.returncode, 1)
        alone = re.escape(os.path.dirname(lonely))
        self.assertRegex(run.stderr, rf"^sumbench-repeat-runs: no latency view to name "
                                     rf"{alone}/sumbench's lines: none at {alone}/bench/"
                                     rf"sumbench-latency or {alone}/sumbench-latency, and build "
                                     rf"first: the source tree's default build folder "
                                     rf".*/tree/build/default does not exist")

    def test_count_instructions(self):
        silent = os.path.join(self.folder, "silent-build")
        os.makedirs(os.path.join(silent, "bench"))
        write_program(os.path.join(silent, "bench"), "sumbench-one-call", SILENT_DRIVER)
        # The script asks for Valgrind before it looks for a build.
        no_valgrind = r"^{name}: valgrind not found: install valgrind"
        valgrind = shutil.which("valgrind") is not None
        table = [
            (["a", "b"], 2, r"^$", r"unrecognized arguments: b"),
            (["{dir}/nowhere"], 1, r"^$",
             r"^{name}: build first: the build folder .*/nowhere does not exist" if valgrind else no_valgrind),
            (["{dir}"], 1, r"^$",
             r"^{name}: build first: no .*bench/sumbench-one-call" if valgrind else no_valgrind),
            (["{program}"], 1, r"^$",
             r"^{name}: .*/sumbench: not a folder; give a build folder" if valgrind
             else no_valgrind),
        ]
        mute = os.path.join(self.folder, "mute-build")
        os.makedirs(os.path.join(mute, "bench"))
        write_program(os.path.join(mute, "bench"), "sumbench-one-call", MUTE_DRIVER)
        if valgrind:
            table.append((["{dir}/silent-build"], 1, r"^$",
                          r"^{name}: .*sumbench-one-call --describe gave no description"))
            table.append((["{dir}/mute-build"], 1, r"^$",
                          r"^{name}: .*sumbench-one-call printed no result"))
        self.check_table("count-instructions", table)

    def test_plot_crosscheck(self):
        inputs = {"empty.json": "{}", "list.json": "[]", "text.json": '"abc"',
                  "broken.json": "{", "zero.json": json.dumps({
                      "context": {"description": json.dumps({"kernels": [
                          {"name": "looped", "label": "loop over blocks",
                           "benchmark": "BM_sum_multiples_looped"}]})},
                      "benchmarks": [{"name": "BM_sum_multiples_looped/16",
                                      "run_type": "iteration", "ticks_per_call": 0}]}),
                  "untabled.json": json.dumps({"benchmarks": [
                      {"name": "BM_sum_multiples_looped/16", "run_type": "iteration",
                       "ticks_per_call": 5}]})}
        for name, text in inputs.items():
            self.path(name, text)
        self.check_table("plot-crosscheck", [
            ([CROSSCHECK_JSON], 2, r"^$", r"required: OUTPUT.svg"),
            (["{dir}/empty.json", "{dir}/o.svg"], 1, r"^$",
             r"^{name}: .*empty.json: not the cross-check's JSON"),
            (["{dir}/list.json", "{dir}/o.svg"], 1, r"^$", r"not the cross-check's JSON"),
            (["{dir}/text.json", "{dir}/o.svg"], 1, r"^$", r"not the cross-check's JSON"),
            (["{dir}/broken.json", "{dir}/o.svg"], 1, r"^$", r"broken.json: not JSON"),
            (["{dir}/missing.json", "{dir}/o.svg"], 1, r"^$",
             r"missing.json: No such file or directory"),
            ([INSTRUCTIONS_JSON, "{dir}/o.svg"], 1, r"^$", r"not the cross-check's JSON"),
            ([CROSSCHECK_JSON, "{dir}/o.svg", CROSSCHECK_JSON], 1, r"^$",
             r"not count-instructions' JSON"),
            (["{dir}/zero.json", "{dir}/o.svg"], 1, r"^$",
             r"looped/16: ticks_per_call is not a positive number: 0"),
            (["{dir}/untabled.json", "{dir}/o.svg"], 1, r"^$",
             r"untabled.json: no description in its context"),
            ([CROSSCHECK_JSON, "{dir}/no/such/folder/o.svg"], 1, r"^$", r"no folder .*folder"),
            ([CROSSCHECK_JSON, "{dir}/o.svg", "--latency", CROSSCHECK_JSON], 1, r"^$",
             r"crosscheck.json: format: missing\n$"),
            ([CROSSCHECK_JSON, "{dir}/o.svg", "--latency", "{dir}/list.json"], 1, r"^$",
             r"list.json: the document: is a list, not an object\n$"),
            ([CROSSCHECK_JSON, "{dir}/o.svg", "--program", "{dir}/empty.json"], 1, r"^$",
             r"empty.json: not repeat-runs' JSON"),
            # - is standard output, not a file of that name.
            ([CROSSCHECK_JSON, "-"], 0, r"^<svg xmlns=", r"^$"),
        ])
        self.assertFalse(os.path.exists(self.path("-")))
        self.assertFalse(os.path.exists(self.path("o.svg")), "an image after a failure")


class Outputs(Fixture):
    """Where the output goes wrong: a full device, a closed descriptor, a
    reader that has gone; and Ctrl+C."""

    def test_full_and_closed_output_are_write_errors(self):
        cases = (("repeat-runs", ["1", self.stand_in]), ("plot-crosscheck", ["--help"]),
                 ("count-instructions", ["--version"]), ("report", ["--help"]))
        for (script, arguments), (python, env) in itertools.product(
                cases, python_environments().items()):
            with self.subTest(script=script, output="/dev/full", python=python):
                with open("/dev/full", "w", encoding="utf-8") as full:
                    run = run_script(script, arguments, stdout=full, env=env)
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertRegex(run.stderr, rf"^sumbench-{script}: write error: No space left "
                                             r"on device\n$")
            with self.subTest(script=script, output="closed", python=python):
                run = run_script(script, arguments, stdout=None,
                                 preexec_fn=close_standard_output, env=env)
                self.assertEqual(run.returncode, 1, run.stderr)
                # As the program and the companions tell a closed descriptor.
                self.assertEqual(run.stderr, f"sumbench-{script}: write error: Bad file "
                                             "descriptor\n")

    def test_reader_gone_ends_quietly_by_sigpipe(self):
        reader, writer = os.pipe()
        os.close(reader)
        try:
            run = run_script("repeat-runs", ["1", self.stand_in], stdout=writer)
        finally:
            os.close(writer)
        self.assertEqual((run.returncode, run.stderr), (-signal.SIGPIPE, ""))

    def test_ctrl_c_sigterm_and_sighup_end_repeat_runs_and_its_run(self):
        marker = self.path("started")
        slow = write_program(self.folder, "slow", SLOW_STAND_IN.format(marker=marker))
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=signal.Signals(number).name):
                if os.path.exists(marker):
                    os.remove(marker)
                process = subprocess.Popen([os.path.join(BUILT.scripts, "repeat-runs"), "3", slow],
                                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE, text=True)
                run = pid_written_to(marker)
                process.send_signal(number)
                stdout, stderr = process.communicate(timeout=TIMEOUT_S)
                # Ended by the signal itself: a shell sees status 128 + N.
                self.assertEqual((process.returncode, stdout, stderr), (-number, "", ""))
                with self.assertRaises(ProcessLookupError, msg="its run still runs"):
                    os.kill(run, 0)

    def test_a_run_killed_by_a_signal_is_named_so(self):
        killed = write_program(self.folder, "killed", "#!/bin/sh\nkill -9 $$\n")
        run = run_script("repeat-runs", ["1", killed])
        self.assertEqual(run.returncode, 1)
        self.assertRegex(run.stderr, r"^sumbench-repeat-runs: .*/killed killed by signal 9 "
                                     r"\(SIGKILL\): no message\n$")

    def test_an_error_at_a_terminal_starts_a_line_of_its_own(self):
        # The failing program's build beside it: the fixture's latency view.
        failing = write_program(self.folder, "false", "#!/bin/sh\nexit 1\n")
        status, written = stderr_at_a_terminal(["2", failing])
        self.assertEqual(status, 1)
        self.assertRegex(written, rb"run 1 of 2, about \d+ s left")
        self.assertRegex(written, rb"\r\x1b\[Ksumbench-repeat-runs: .*/false exited with")

    def test_progress_at_a_terminal_ends_with_the_time_taken(self):
        status, written = stderr_at_a_terminal(["2", self.stand_in])
        self.assertEqual(status, 0)
        self.assertRegex(written, rb"sumbench-repeat-runs: run 2 of 2, about \d+ s left")
        self.assertRegex(written, rb"\r\x1b\[Ksumbench-repeat-runs: 2 runs took \d+ s\r?\n$")


class Package(unittest.TestCase):
    def test_the_commands_are_one_importable_package_in_the_tree(self):
        # Nothing is loaded by its path: every command's module imports.
        run = subprocess.run(
            [sys.executable, "-B", "-c",
             "import sumbench.report, sumbench.repeat_runs, sumbench.count_instructions, "
             "sumbench.plot, sumbench.version; print(sumbench.version.project_version())"],
            env=dict(os.environ, PYTHONPATH=BUILT.scripts), capture_output=True, text=True,
            timeout=TIMEOUT_S, check=False)
        self.assertEqual((run.returncode, run.stdout), (0, f"{BUILT.version}\n"), run.stderr)
        for script in ("repeat-runs", "count-instructions", "plot-crosscheck", "report"):
            with self.subTest(script=script), open(os.path.join(BUILT.scripts, script),
                                                    encoding="utf-8") as command:
                self.assertLess(len(command.read().splitlines()), 25, "not a thin command")


if __name__ == "__main__":
    main(sys.modules[__name__])
