#!/usr/bin/env python3
"""The scripts as command-line tools: what they do with the invocations users
get wrong, closed and full outputs, Ctrl+C, and bad input files; and
repeat-runs' statistics against a stand-in program whose figures are known.

Usage: script_tests.py SCRIPTS_DIR VERSION [unittest arguments]
"""
import itertools
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import unittest

import test_listing
from at_a_terminal import run_at_a_terminal
from stand_ins import describing, description, pid_written_to


SCRIPTS = VERSION = None
TIMEOUT_S = 60
# The committed report's raw outputs.
REPORT_RAW = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "docs",
                          "report-amd-epyc-vm", "raw")
# The committed report's cross-check, three repetitions of each count, with
# the description its results carry in their context since they name their
# kernels by it.
CROSSCHECK_JSON = os.path.join(os.path.dirname(os.path.abspath(__file__)), "plot-fixture",
                               "crosscheck.json")
INSTRUCTIONS_JSON = os.path.join(REPORT_RAW, "instructions.json")

# A stand-in for sumbench: the four report lines, each figure its line's base
# plus the number of the run (counted in a file beside it).
STAND_IN = """#!/bin/sh
count_file="$(dirname "$0")/runs"
runs=$(( $(cat "$count_file" 2>/dev/null || echo 0) + 1 ))
echo $runs > "$count_file"
printf '0:\\t0\\t0\\n\\n0\\t%d cycles\\n99\\t%d cycles\\n\\n0\\t%d cycles\\n99\\t%d cycles\\n' \\
  $((10 + runs)) $((40 + runs)) $((5 + runs)) $((-9 - runs))
"""
STAND_IN_BASES = ((10, 1), (40, 1), (5, 1), (-9, -1))
# A stand-in that says it has started (the script is past its own start-up),
# then takes long.
SLOW_STAND_IN = "#!/bin/sh\necho $$ > '{marker}'\nexec sleep 30\n"
SILENT_DRIVER = "#!/bin/sh\nexit 0\n"
# A driver that describes its kernels but prints no result of a call.
MUTE_DRIVER = describing("#!/bin/sh\nexit 0\n")
# Beside a stand-in program: its build's latency view, which only describes.
DESCRIBING_VIEW = describing("#!/bin/sh\nexit 1\n")


def write_program(folder, name, text):
    path = os.path.join(folder, name)
    with open(path, "w", encoding="utf-8") as program:
        program.write(text)
    os.chmod(path, 0o755)
    return path


def run_script(script, arguments, stdout=subprocess.PIPE, preexec_fn=None, env=None):
    return subprocess.run([os.path.join(SCRIPTS, script)] + arguments, stdin=subprocess.DEVNULL,
                          stdout=stdout, stderr=subprocess.PIPE, text=True,
                          preexec_fn=preexec_fn, env=env, timeout=TIMEOUT_S, check=False)


def python_environments():
    """The environment as given, and with Python's output buffered and
    unbuffered either way: a user's shell sets neither."""
    plain = {k: v for k, v in os.environ.items() if k != "PYTHONUNBUFFERED"}
    return {"buffered": plain, "unbuffered": dict(plain, PYTHONUNBUFFERED="1")}


def contents(path):
    with open(path, "rb") as file:
        return file.read()


def close_standard_output():
    os.close(1)


class Fixture(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="script-tests-")
        self.addCleanup(shutil.rmtree, self.folder)
        self.stand_in = write_program(self.folder, "sumbench", STAND_IN)
        write_program(self.folder, "sumbench-latency", DESCRIBING_VIEW)

    def path(self, name, text=None):
        path = os.path.join(self.folder, name)
        if text is not None:
            with open(path, "w", encoding="utf-8") as file:
                file.write(text)
        return path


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
                (["--version"], 0, rf"^sumbench-{script} {re.escape(VERSION)}\n$", r"^$"),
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
                    [os.path.join(SCRIPTS, "report"), "--compare", REPORT_RAW + "/..",
                     REPORT_RAW + "/.."], stdin=subprocess.DEVNULL, capture_output=True,
                    env=dict(os.environ, PYTHONIOENCODING=encoding), timeout=TIMEOUT_S,
                    check=False)
                self.assertEqual((run.returncode, run.stderr), (0, b""))
                self.assertIn(f" (11.4 {dots} 11.8) ".encode(encoding), run.stdout)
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
        shutil.copytree(SCRIPTS, os.path.join(tree, "scripts"))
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
             r"not sumbench-latency's JSON"),
            ([CROSSCHECK_JSON, "{dir}/o.svg", "--latency", "{dir}/list.json"], 1, r"^$",
             r"list.json: not sumbench-latency's JSON"),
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
                 ("count-instructions", ["--version"]))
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
                self.assertRegex(run.stderr, rf"^sumbench-{script}: write error: [^\n]*\n$")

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
                process = subprocess.Popen([os.path.join(SCRIPTS, "repeat-runs"), "3", slow],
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


def stderr_at_a_terminal(arguments):
    """repeat-runs with standard error a terminal: its status, and what it
    wrote there."""
    return run_at_a_terminal([os.path.join(SCRIPTS, "repeat-runs")] + arguments, "stderr",
                             TIMEOUT_S)


class Package(unittest.TestCase):
    def test_the_commands_are_one_importable_package_in_the_tree(self):
        # Nothing is loaded by its path: every command's module imports.
        run = subprocess.run(
            [sys.executable, "-B", "-c",
             "import sumbench.report, sumbench.repeat_runs, sumbench.count_instructions, "
             "sumbench.plot, sumbench.version; print(sumbench.version.project_version())"],
            env=dict(os.environ, PYTHONPATH=SCRIPTS), capture_output=True, text=True,
            timeout=TIMEOUT_S, check=False)
        self.assertEqual((run.returncode, run.stdout), (0, f"{VERSION}\n"), run.stderr)
        for script in ("repeat-runs", "count-instructions", "plot-crosscheck", "report"):
            with self.subTest(script=script), open(os.path.join(SCRIPTS, script),
                                                    encoding="utf-8") as command:
                self.assertLess(len(command.read().splitlines()), 25, "not a thin command")


class PlotKeepsItsInputs(Fixture):
    def test_never_writes_over_an_input_or_a_file_that_is_not_an_svg(self):
        counts = self.path("counts.json", contents(INSTRUCTIONS_JSON).decode())
        results = self.path("cross.json", contents(CROSSCHECK_JSON).decode())
        notes = self.path("notes.txt", "my notes\n")
        before = {path: contents(path) for path in (counts, results, notes)}
        os.symlink(results, self.path("link.svg"))
        image_named = self.path("counts.svg", contents(INSTRUCTIONS_JSON).decode())
        before[image_named] = contents(image_named)
        os.mkdir(self.path("folder.svg"))
        table = [
            ([results, counts], 2, "must end in .svg"),
            ([results, results], 2, "must end in .svg"),
            ([results, notes], 2, "must end in .svg"),
            ([results, self.path("plot.png")], 2, "must end in .svg"),
            ([results, self.path("link.svg")], 1, "is one of the inputs"),
            ([results, image_named, image_named], 1, "is one of the inputs"),
            ([results, image_named, "--latency", image_named], 1, "is one of the inputs"),
            ([results, image_named], 1, "is not an SVG image"),
            ([results, self.path("folder.svg")], 1, "is not an SVG image"),
        ]
        for arguments, status, reason in table:
            with self.subTest(arguments=arguments):
                run = run_script("plot-crosscheck", arguments)
                self.assertEqual(run.returncode, status, run.stderr)
                self.assertRegex(run.stderr.splitlines()[-1],
                                 rf"^sumbench-plot-crosscheck: .*{reason}")
        self.assertFalse(os.path.exists(self.path("plot.png")))
        for path, text in before.items():
            self.assertEqual(contents(path), text, path)

    def test_replaces_an_earlier_image(self):
        image = self.path("plot.svg")
        latency = self.path("latency.json", json.dumps({"lines": [
            {"kernel": "looped", "n": 99, "mean_difference_ticks": 30.5,
             "ci95_ticks": [29.0, 32.0]}]}))
        for _ in range(2):
            run = run_script("plot-crosscheck", [CROSSCHECK_JSON, image, INSTRUCTIONS_JSON,
                                                 "--latency", latency])
            self.assertEqual((run.returncode, run.stderr), (0, ""))
        drawing = contents(image).decode()
        self.assertIn("<svg", drawing[:200])
        # Exponents raised on the log axes, the latency panel, a caption.
        self.assertIn('10<tspan dy="-6"', drawing)
        self.assertIn("looped 99", drawing)
        self.assertIn("measured 2026-12-20", drawing)
        self.assertEqual(sorted(os.listdir(self.folder)), ["latency.json", "plot.svg",
                                                           "sumbench", "sumbench-latency"])


    def test_draws_the_kernels_its_inputs_name(self):
        # A third kernel in the cross-check's table, with labels of its own,
        # in every panel: nothing of it is known to the script.
        names = ("first", "second", "third")
        context = {"description": json.dumps({"kernels": [
            {"name": name, "label": f"label of {name}", "benchmark": f"BM_routine_{name}"}
            for name in names]}), "date": "2026-12-21T10:00:00+00:00"}
        benchmarks = []
        for index, name in enumerate(names):
            benchmarks += [{"name": f"BM_routine_{name}/{n}/real_time", "run_type": "iteration",
                            "ticks_per_call": 10.0 * (index + 1) + n / 100} for n in (16, 64)]
        results = self.path("three.json", json.dumps({"context": context,
                                                     "benchmarks": benchmarks}))
        counts = self.path("counts.json", json.dumps({"counts": [
            {"kernel": name, "n": n, "instructions": 40 + index + n}
            for index, name in enumerate(names) for n in (16, 64)]}))
        latency = self.path("latency.json", json.dumps({"lines": [
            {"kernel": "third", "n": 99, "mean_difference_ticks": 30.5,
             "ci95_ticks": [29.0, 32.0]}]}))
        run = run_script("plot-crosscheck", [results, "-", counts, "--latency", latency])
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        for name in names:
            self.assertEqual(run.stdout.count(f">label of {name}<"), 3 if name == "third" else 2,
                             name)
        self.assertEqual(run.stdout.count("<polyline"), 6)
        self.assertIn("third 99", run.stdout)

    def test_one_count_shows_the_kernels_side_by_side_and_says_what_is_missing(self):
        # A quick report's cross-check: n = 99 alone, where a log axis would
        # have one point per kernel.
        results = json.loads(contents(CROSSCHECK_JSON))
        results["benchmarks"] = [run for run in results["benchmarks"]
                                 if run.get("name", "").split("/")[1:2] == ["99"]]
        quick = self.path("quick.json", json.dumps(results))
        run = run_script("plot-crosscheck", [quick, "-"])
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        self.assertNotIn("<polyline", run.stdout)
        self.assertIn("over many calls, at n = 99", run.stdout)
        self.assertIn("looped 99", run.stdout)
        self.assertIn("closed 99", run.stdout)
        self.assertIn("growth with n needs the full report", run.stdout)


class RepeatRunsStatistics(Fixture):
    def test_json_gives_every_run_and_each_lines_statistics(self):
        runs = 5
        run = run_script("repeat-runs", ["--json", str(runs), self.stand_in])
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        report = json.loads(run.stdout)
        self.assertEqual(report["program"], self.stand_in)
        expected_runs = [[base + step * k for base, step in STAND_IN_BASES]
                         for k in range(1, runs + 1)]
        self.assertEqual(report["runs"], expected_runs)
        self.assertEqual([(line["kernel"], line["n"]) for line in report["lines"]],
                         [("looped", 0), ("looped", 99), ("closed", 0), ("closed", 99)])
        for index, line in enumerate(report["lines"]):
            column = [figures[index] for figures in expected_runs]
            self.assertEqual((line["min"], line["median"], line["max"]),
                             (min(column), statistics.median(column), max(column)))
            self.assertAlmostEqual(line["mean"], statistics.fmean(column))
            self.assertAlmostEqual(line["sd"], statistics.stdev(column))


# A program of another kernel table, and what its build describes: a kernel
# renamed, a third kernel, and a block at a count of its own.
OTHER_TABLE = description(
    kernels=(("blocks", "loop", "f(int)", "linear"), ("closed", "closed", "g(int)", "constant"),
             ("chained", "chain", "h(int)", "linear")),
    blocks=(("blocks", 0), ("closed", 0), ("chained", 7)))
OTHER_PROGRAM = "#!/bin/sh\nprintf '0:\\t0\\t0\\n\\n0\\t1 cycles\\n0\\t2 cycles\\n7\\t3 cycles\\n'\n"


class RepeatRunsNaming(Fixture):
    def test_lines_are_named_by_the_build_and_must_be_at_its_counts(self):
        build = os.path.join(self.folder, "build")
        os.makedirs(os.path.join(build, "bench"))
        program = write_program(build, "sumbench", OTHER_PROGRAM)
        write_program(os.path.join(build, "bench"), "sumbench-latency",
                      describing("#!/bin/sh\nexit 1\n", OTHER_TABLE))
        run = run_script("repeat-runs", ["--json", "2", program])
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        self.assertEqual([(line["kernel"], line["n"], line["median"])
                          for line in json.loads(run.stdout)["lines"]],
                         [("blocks", 0, 1), ("closed", 0, 2), ("chained", 7, 3)])
        # The program's own table beside a program of the other: its lines
        # are at other counts.
        write_program(self.folder, "other", OTHER_PROGRAM)
        run = run_script("repeat-runs", ["1", os.path.join(self.folder, "other")])
        self.assertEqual(run.returncode, 1)
        self.assertRegex(run.stderr, r"^sumbench-repeat-runs: .*/other printed 3 report lines, "
                                     r"not 4\n$")
        write_program(self.folder, "shifted", STAND_IN.replace("99", "98"))
        run = run_script("repeat-runs", ["1", os.path.join(self.folder, "shifted")])
        self.assertEqual(run.returncode, 1)
        self.assertRegex(run.stderr, r"^sumbench-repeat-runs: .*/shifted printed lines at "
                                     r"counts 0,98,0,98, where its build describes 0,99,0,99\n$")
        # A build whose description is broken is named.
        write_program(os.path.join(build, "bench"), "sumbench-latency", "#!/bin/sh\necho '{'\n")
        run = run_script("repeat-runs", ["1", program])
        self.assertEqual(run.returncode, 1)
        self.assertRegex(run.stderr, r"^sumbench-repeat-runs: .*build/bench/sumbench-latency "
                                     r"--describe gave no description \(exited with status 0\)")


if __name__ == "__main__":
    test_listing.list_cases_if_asked(sys.modules[__name__])
    SCRIPTS, VERSION = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
