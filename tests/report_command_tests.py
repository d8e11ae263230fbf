#!/usr/bin/env python3
"""sumbench-report as a command: misuse, a destination it may not write, and
the ending signals at every point of a sitting and of the writing.

Usage: report_command_tests.py SCRIPTS_DIR BUILD_DIR VERSION [unittest arguments]
"""
import os
import signal
import subprocess
import sys
import time

from stand_ins import pid_written_to
from report_fixtures import (
    BUILT, ENDING_SIGNALS, FIXTURE, Folders, StandInBuild, TIMEOUT_S, listing, main,
    process_exists, run_report)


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
                        [os.path.join(BUILT.scripts, "report"), "--cpu", str(cpu)] + mode,
                        stdin=subprocess.DEVNULL, capture_output=True, text=True,
                        timeout=TIMEOUT_S, check=False,
                        preexec_fn=None if processors is None else
                        lambda: os.sched_setaffinity(0, processors))
                    self.assertEqual((run.returncode, run.stdout), (2, ""))
                    self.assertTrue(run.stderr.endswith(
                        "sumbench-report: argument --cpu: not a processor this process may run "
                        f"on: '{cpu}'\n"), run.stderr)
                    self.assertEqual(os.listdir(self.folder), [])


class EndingSignals(StandInBuild):
    def test_each_signal_during_a_view_ends_the_view_and_leaves_no_folder(self):
        build = self.stand_in_build()
        for number in ENDING_SIGNALS:
            with self.subTest(signal=signal.Signals(number).name):
                if os.path.exists(self.pid_file):
                    os.remove(self.pid_file)
                process = subprocess.Popen(
                    [os.path.join(BUILT.scripts, "report"), "--runs", "1", "--build-dir", build,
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
                process = subprocess.Popen([os.path.join(BUILT.scripts, "report"), "--from-raw",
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
                run = subprocess.run([os.path.join(BUILT.scripts, "report"), "--build-dir", build, out],
                                     cwd=where, stdin=subprocess.DEVNULL, capture_output=True,
                                     text=True, timeout=TIMEOUT_S, check=False)
                self.assertLess(time.monotonic() - started, TIMEOUT_S)
                self.assertEqual((run.returncode, run.stdout), (1, ""))
                self.assertRegex(run.stderr, rf"^sumbench-report: .*{message}.*\n$")
                self.assertFalse(os.path.exists(self.pid_file), "a view ran first")


if __name__ == "__main__":
    main(sys.modules[__name__])
