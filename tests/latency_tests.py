#!/usr/bin/env python3
"""The built latency view's short runs: the JSON must hold four lines, each
interval around its estimate, the calibration, the comparisons, the copies
and the stream; the rounds on the processors allowed; the samples a
duration takes; the table. No timing is judged.

Usage: latency_tests.py EMULATOR LATENCY VERSION [unittest arguments]
  EMULATOR: wine for a Windows build, native for a native one.
"""
import json
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import unittest

from described import program_counts
from latency_view import (BUILT, QUICK, TIMEOUT_S, a_processor_allowed, allowed_only, described,
                          latency_command, main, run_latency)


# Half the last printed digit of the rate (4 decimals) and of ticks (3).
RATE_ROUNDING = 0.00005
TICKS_ROUNDING = 0.0005


def processor_now(pid):
    """The processor a process last ran on (field 39 of /proc/PID/stat)."""
    with open(f"/proc/{pid}/stat", encoding="ascii") as stat:
        return int(stat.read().rsplit(")", 1)[1].split()[36])


class ShortRun(unittest.TestCase):
    def test_a_run_read_back_alone_is_judged_again_to_the_digit(self):
        # What the report does with one process: the view's merge of one run
        # gives its figures, intervals and verdicts as the run printed them,
        # here and in the Windows build (under Wine).
        status, stdout, stderr = run_latency(QUICK + ["--json"])
        self.assertEqual((status, stderr), (0, ""))
        folder = tempfile.mkdtemp(prefix="latency-run-")
        self.addCleanup(shutil.rmtree, folder)
        path = os.path.join(folder, "run.json")
        with open(path, "w", encoding="utf-8") as out:
            out.write(stdout)
        status, merged, stderr = run_latency(["--merge", "--json", path])
        self.assertEqual((status, stderr), (0, ""))
        self.assertEqual(json.loads(merged), json.loads(stdout))
        # The table of it too, but for what only a run's own table says.
        status, table, stderr = run_latency(["--merge", path])
        self.assertEqual((status, stderr), (0, ""))
        self.assertIn("calibration: chains of dependent instructions", table)

    def test_json_has_four_lines_the_calibration_and_the_comparisons(self):
        status, stdout, stderr = run_latency(QUICK + ["--json", f"--cpu={a_processor_allowed()}"])
        self.assertEqual((status, stderr), (0, ""))
        report = json.loads(stdout)
        self.assertLessEqual({"quantum_ticks", "cycles_per_tick", "cycles_per_tick_by_chain",
                              "hypervisor", "processor",
                              "compiler", "version", "lines", "kernels", "calibration",
                              "calibration_off", "calibration_problems", "comparisons", "duration_s",
                              "batches", "format", "processes"},
                             set(report))
        self.assertEqual(report["version"], BUILT.version)
        self.assertIsInstance(report["hypervisor"], bool)
        # The processor as the kernel reads it from CPUID too.
        with open("/proc/cpuinfo", encoding="utf-8") as cpuinfo:
            first = dict(line.split(":", 1) for line in cpuinfo.read().split("\n\n")[0]
                         .splitlines() if ":" in line)
        found = {key.strip(): value.strip() for key, value in first.items()}
        self.assertIsInstance(report["priority_raised"], bool)
        self.assertEqual((report["vendor"], report["family"], report["model"],
                          report["stepping"]),
                         (found["vendor_id"], int(found["cpu family"]), int(found["model"]),
                          int(found["stepping"])))
        self.assertGreater(report["quantum_ticks"], 0)
        self.assertGreater(report["cycles_per_tick"], 0)
        # The rate is the higher of the two chains'.
        self.assertEqual(set(report["cycles_per_tick_by_chain"]), {"add", "imul"})
        self.assertEqual(report["cycles_per_tick"], max(report["cycles_per_tick_by_chain"].values()))
        self.assertRegex(report["compiler"], r"^(GCC|Clang) [0-9]+\.[0-9]+\.[0-9]+$")
        # The kernel table the build describes: every kernel of it at every
        # count of the program's blocks, each compared with the first.
        description = described()
        names = [kernel["name"] for kernel in report["kernels"]]
        self.assertEqual(report["kernels"], description["kernels"])
        counts = program_counts(description)
        self.assertEqual([(line["kernel"], line["n"]) for line in report["lines"]],
                         [(name, n) for name in names for n in counts])
        self.assertEqual([(chain["instruction"], chain["count"], chain["expected_cycles"])
                          for chain in report["calibration"]],
                         [("add", 4, 4), ("add", 20, 20), ("add", 60, 60), ("add", 240, 240),
                          ("imul", 5, 15), ("imul", 20, 60), ("imul", 100, 300), ("lea", 30, 30),
                          ("lea", 120, 120)])
        for chain in report["calibration"]:
            self.assertIn(chain["reads"], ("as_expected", "below", "above", "no_estimate",
                                           "hidden"))
        # Only the chain under the floor may read hidden; the others are fitted.
        self.assertEqual({c["count"] for c in report["calibration"]
                          if c["reads"] == "hidden"} - {4}, set())
        fit = report["calibration_fit"]
        self.assertEqual(set(fit), {"slope", "intercept_cycles", "largest_residual_cycles", "off"})
        # A slope off by more than the rule allows is off; the chains'
        # residuals against their tolerances are the rule's own tests'.
        self.assertEqual(report["rules"]["calibration"],
                         {"tolerance_cycles": 0.5, "interval_widths": 2.0,
                          "call_share_cycles": 1.0, "fit_slope": 0.01})
        if abs(fit["slope"] - 1) > report["rules"]["calibration"]["fit_slope"]:
            self.assertTrue(fit["off"])
        # Out of bounds exactly where a chain misread or the fit is off,
        # each named in words and numbers.
        kinds = [problem["kind"] for problem in report["calibration_problems"]]
        self.assertEqual(fit["off"], "slope" in kinds or "residual" in kinds)
        self.assertEqual(kinds.count("reading"), sum(
            chain["reads"] not in ("as_expected", "hidden") for chain in report["calibration"]))
        self.assertEqual(report["calibration_off"], bool(kinds))
        for line in report["lines"] + report["calibration"]:
            with self.subTest(line=line.get("kernel", line.get("instruction")),
                              n=line.get("n", line.get("count"))):
                self.assertEqual(line["samples"], 20000)
                low, high = line["ci95_ticks"]
                self.assertLessEqual(low, line["mean_difference_ticks"])
                self.assertLessEqual(line["mean_difference_ticks"], high)
                self.assertLessEqual(line["batch_p10_ticks"], line["batch_p90_ticks"])
                self.assertIsInstance(line["unstable"], bool)
                if "kernel" in line:
                    # Every placement of the kernel's copies, each with its
                    # cycles; the line's figure is their mean, its interval
                    # no narrower than theirs spread, and the spread the
                    # largest over the smallest.
                    placed = line["placements"]
                    self.assertEqual([p["offset"] for p in placed], list(range(64)))
                    cycles = [p["cycles"] for p in placed]
                    self.assertAlmostEqual(line["cycles"], statistics.fmean(cycles), delta=0.002)
                    self.assertGreaterEqual(line["ci95_cycles"][1] - line["ci95_cycles"][0],
                                            3.9 * statistics.stdev(cycles) / 8)
                    # (Each placement's cycles are printed to a thousandth,
                    # the spread to a ten-thousandth: in a run this short a
                    # placement may read a few tenths of a cycle, where a
                    # thousandth is much of the ratio.)
                    ratio = max(cycles) / min(cycles)
                    rounding = ratio * 0.0005 * (1 / min(cycles) + 1 / max(cycles)) + 0.00005
                    self.assertAlmostEqual(line["placement_spread"], ratio - 1,
                                           delta=rounding + 1e-6)
                    for one in placed:
                        self.assertLessEqual(one["ci95_cycles"][0], one["cycles"])
                        self.assertLessEqual(one["cycles"], one["ci95_cycles"][1])
                    self.assert_layouts_and_contexts(line)
                    # One level or two, low first, their shares the whole.
                    self.assertIn(len(line["levels"]), (1, 2))
                    self.assertAlmostEqual(sum(level["share"] for level in line["levels"]), 1,
                                           places=2)
                    self.assertEqual(line["levels"], sorted(line["levels"],
                                                            key=lambda level: level["ticks"]))
                # Each batch in its own round's cycles per tick: near the
                # mean ticks at the run's mean rate, with its own interval.
                low, high = line["ci95_cycles"]
                self.assertLessEqual(low, line["cycles"])
                self.assertLessEqual(line["cycles"], high)
        # The expected ticks follow from the rate as measured, printed to 4
        # decimals (the expected ticks to 3): allow what those roundings allow.
        rate = report["cycles_per_tick"]
        for chain in report["calibration"]:
            cycles = chain["expected_cycles"]
            rounding = cycles * RATE_ROUNDING / (rate * (rate - RATE_ROUNDING))
            self.assertAlmostEqual(chain["expected_ticks"], cycles / rate,
                                   delta=rounding + TICKS_ROUNDING)
        self.assertEqual([(c["n"], c["kernels"], c["in"]) for c in report["comparisons"]],
                         [(n, [names[0], other], "cycles") for other in names[1:]
                          for n in counts])
        # Faster only where the interval of the ratio lies above 1.
        for comparison in report["comparisons"]:
            if comparison["lower"] is not None:
                self.assertIn(comparison["lower"], names)
                self.assertGreaterEqual(comparison["ratio"], 1)
            self.assertEqual(comparison["faster"], comparison["lower"] if comparison["ci95"] and
                             comparison["ci95"][0] > 1 else None)

    def assert_layouts(self, figures):
        """The copies' loops aligned in turn, placement by placement, and
        each alignment's figure the mean of its copies, the compiler's own
        named as the program's layout."""
        placed = figures["placements"]
        turn = [one["loop_alignment"] for one in placed[:len(figures["layouts"])]]
        self.assertEqual(turn, [layout["loop_alignment"] for layout in figures["layouts"]])
        self.assertEqual([one["loop_alignment"] for one in placed],
                         [turn[p % len(turn)] for p in range(len(placed))])
        self.assertIn(1, turn)
        self.assertEqual([layout["program"] for layout in figures["layouts"]],
                         [alignment == "default" for alignment in turn])
        for layout in figures["layouts"]:
            group = [one["cycles"] for one in placed
                     if one["loop_alignment"] == layout["loop_alignment"]]
            self.assertEqual(layout["placements"], len(group))
            self.assertAlmostEqual(layout["cycles"], statistics.fmean(group), delta=0.002)
            low, high = layout["ci95_cycles"]
            self.assertLessEqual(low, layout["cycles"])
            self.assertLessEqual(layout["cycles"], high)

    def assert_layouts_and_contexts(self, line):
        """A kernel line's figure as an isolated call (the line's own) and
        per call in a stream, each with its copies and layouts."""
        self.assert_layouts(line)
        contexts = line["contexts"]
        self.assertEqual([context["context"] for context in contexts], ["isolated", "stream"])
        isolated, stream = contexts
        self.assertEqual((isolated["cycles"], isolated["ci95_cycles"]),
                         (line["cycles"], line["ci95_cycles"]))
        self.assertEqual(stream["calls"], 32)
        self.assertEqual([p["offset"] for p in stream["placements"]], list(range(64)))
        self.assertAlmostEqual(stream["cycles"],
                               statistics.fmean(p["cycles"] for p in stream["placements"]),
                               delta=0.002)
        self.assert_layouts(stream)

    def test_rounds_take_every_allowed_processor_in_turn(self):
        allowed = sorted(os.sched_getaffinity(0))
        if len(allowed) < 4:
            self.skipTest(f"{len(allowed)} processors here: with fewer than 4 the rounds stay "
                          "where the system runs them, which the case below checks")
        four = allowed[:4]
        # A run of a second: its 20 rounds, back to back, each on the next
        # processor and long enough to be seen there; with every processor
        # allowed, and with four.
        arguments = ["--duration", "1", "--json"]
        for processors in (allowed, four):
            seen = set()
            with self.subTest(processors=processors), \
                    subprocess.Popen(latency_command(arguments), stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                     env=dict(os.environ, WINEDEBUG="-all"),
                                     preexec_fn=allowed_only(processors)) as view:
                # A Windows build runs inside Wine's processes: its placement
                # is judged by its report alone.
                while not BUILT.emulator and view.poll() is None:
                    try:
                        seen.add(processor_now(view.pid))
                    except (OSError, ValueError, IndexError):
                        break
                    time.sleep(0.005)
                stdout, stderr = view.communicate(timeout=TIMEOUT_S)
                self.assertEqual((view.returncode, stderr), (0, ""))
                self.assertEqual(json.loads(stdout)["processors"], processors)
                if not BUILT.emulator and processors == four:
                    self.assertEqual(seen, set(four))
        status, stdout, _ = run_latency(QUICK + ["--json", f"--cpu={four[2]}"])
        self.assertEqual((status, json.loads(stdout)["processors"]), (0, [four[2]]))
        status, stdout, _ = run_latency(QUICK, processors=four)
        self.assertIn(f"\nrounds on CPUs {four[0]}", stdout)

    def test_with_fewer_than_four_processors_the_rounds_stay_where_they_are_run(self):
        allowed = sorted(os.sched_getaffinity(0))
        status, stdout, stderr = run_latency(QUICK + ["--json"], processors=allowed[:2])
        self.assertEqual((status, stderr), (0, ""))
        self.assertEqual(json.loads(stdout)["processors"], [])
        status, stdout, _ = run_latency(QUICK, processors=allowed[:2])
        self.assertIn("\nrounds wherever the system ran them\n", stdout)

    def test_a_short_duration_takes_fewer_samples_unless_they_are_chosen(self):
        # Four million samples of every line take seconds on any machine: they
        # do not fit half a second, and are cut to what does; samples that
        # were chosen are taken whole, however long they take.
        status, stdout, stderr = run_latency(["--duration", "0.5", "--json"])
        self.assertEqual((status, stderr), (0, ""))
        taken = json.loads(stdout)
        self.assertLess(taken["batch_samples"] * taken["batches"], 4000000)
        # The figures name their state, warm after 8 dropped samples, and the
        # options of the schedule beside it: the duration, and the samples
        # where they were chosen.
        self.assertEqual(taken["state"], {"name": "warm", "warm_samples": 8, "duration_s": 0.5,
                                          "samples": None})
        status, stdout, stderr = run_latency(QUICK + ["--json"])
        self.assertEqual((status, stderr), (0, ""))
        taken = json.loads(stdout)
        self.assertEqual(taken["batch_samples"] * taken["batches"], 20000)
        self.assertEqual(taken["state"]["samples"], 20000)

    def test_the_rounds_follow_one_another_without_sleeping(self):
        # Pauses between the rounds left the core in another state than
        # rounds back to back, so that the figures were of the run's length:
        # the run never sleeps. A process gives up its processor (a
        # voluntary context switch) each time it sleeps; a few are its
        # start and its output.
        if BUILT.emulator:
            self.skipTest("under Wine the view waits on Wine's server besides; the schedule is "
                          "the same code, checked on the native build")
        before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_nvcsw
        status, stdout, stderr = run_latency(["--duration", "0.3", "--json",
                                              f"--cpu={a_processor_allowed()}"])
        switches = resource.getrusage(resource.RUSAGE_CHILDREN).ru_nvcsw - before
        self.assertEqual((status, stderr), (0, ""))
        rounds = json.loads(stdout)["batches"]
        self.assertGreaterEqual(rounds, 20)
        self.assertLess(switches, rounds // 2)

    def test_chosen_counts_make_the_lines_and_the_table(self):
        status, stdout, stderr = run_latency(QUICK + ["--counts", "15,10005"])
        self.assertEqual((status, stderr), (0, ""))
        # The table: from its header to the first empty line after it.
        lines = stdout.splitlines()
        header = next(i for i, line in enumerate(lines) if line.startswith("kernel "))
        end = lines.index("", header)
        rows = [line.split()[:2] for line in lines[header + 1:end]]
        names = [kernel["name"] for kernel in described()["kernels"]]
        self.assertEqual(rows, [[name, n] for name in names for n in ("15", "10005")])
        self.assertIn("a short run: each interval covers only these", stdout)
        # The state the figures are of, named as the JSON names it.
        self.assertIn("\nfigures warm: each sample after 8 more of the same routine at its count, "
                      "dropped\n", stdout)
        # Either form may win, or neither where a mean is not above 0.
        first, second = map(re.escape, names[:2])
        either = f"({first}|{second})"
        self.assertRegex(stdout, rf"\n({either} is [0-9.]+x faster than {either} at n = 15 in "
                                 r"cycles \(95% interval [0-9.]+-[0-9.]+\)|neither "
                                 rf"{first} nor {second} is faster at n = 15 in cycles: {either} "
                                 rf"takes [0-9.]+x {either}'s \(95% interval [0-9.]+-[0-9.]+\)|"
                                 rf"{first} and {second} at n = 15: no comparison)\n")
        self.assertRegex(stdout, r"\ncalibration: chains of dependent instructions")
        self.assertIn("cycles (95% interval)  ticks (95% interval)", stdout)


if __name__ == "__main__":
    main(sys.modules[__name__])
