#!/usr/bin/env python3
"""sumbench-repeat-runs: its statistics against a stand-in program whose
figures are known, and the lines its build names.

Usage: repeat_runs_tests.py SCRIPTS_DIR VERSION [unittest arguments]
"""
import json
import os
import statistics
import sys

from stand_ins import describing, description
from script_fixtures import (
    Fixture, STAND_IN, STAND_IN_BASES, main, run_script, write_program)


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
        # One that is JSON but not a description, or names a kernel the
        # table has not, is named with its field, in one line.
        for text, said in (
                ('{"compiler": "c", "block_length": "15", "settle_pause_ms": 0, "kernels": '
                 '[{"name": "k", "label": "l", "symbol": "s", "growth": "g"}], "blocks": []}',
                 "--describe: block_length: "),
                ('{"compiler": "c", "block_length": 15, "settle_pause_ms": 0, "kernels": '
                 '[{"name": "k", "label": "l", "symbol": "s", "growth": "g"}], "blocks": '
                 '[{"kernel": "other", "n": 0}]}', "--describe: blocks: a block names no kernel")):
            with self.subTest(said=said):
                write_program(os.path.join(build, "bench"), "sumbench-latency",
                              f"#!/bin/sh\necho '{text}'\n")
                run = run_script("repeat-runs", ["1", program])
                self.assertEqual((run.returncode, run.stderr.count("\n")), (1, 1), run.stderr)
                self.assertIn(said, run.stderr)


if __name__ == "__main__":
    main(sys.modules[__name__])
