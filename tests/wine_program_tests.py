#!/usr/bin/env python3
"""The Windows build of the program, run under Wine: with no console, with
standard output to a pipe, a file or a full device, and in a real
pseudo-terminal, where Wine gives it a console.

Usage: wine_program_tests.py WINE PROGRAM.exe MODE_PROBE.exe NO_WINDOW_LAUNCHER.exe
       [unittest arguments]
"""
import os
import pty
import re
import select
import subprocess
import sys
import tempfile
import time
import unittest

import test_listing
from program_output import last_table_row, output_fault, report_line_count, settle_pause_seconds


WINE = None
PROGRAM = None
MODE_PROBE = None
NO_WINDOW_LAUNCHER = None
# How long the launcher lets the program run in a console without a window.
NO_WINDOW_TIMEOUT_MS = 60000
RUN_TIMEOUT_S = 120
EXIT_TIMEOUT_S = 15
# Wine draws its console on a terminal with cursor and colour sequences, and
# moves the cursor forward where a tab or blank stands.
CURSOR_FORWARD = re.compile(rb"\x1b\[[0-9]*C")
TERMINAL_SEQUENCE = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")
CONSOLE_MODE = re.compile(rb"console input mode: (\S+)")
# The second probe of the turn-taking test looks after both runs have ended.
PROBE_DELAY_MS = 2000


def screen_text(screen):
    return TERMINAL_SEQUENCE.sub(b"", CURSOR_FORWARD.sub(b" ", screen))


def wine_environment():
    environment = dict(os.environ)
    environment["WINEDEBUG"] = "-all"
    return environment


def run_without_console(stdout):
    started = time.monotonic()
    run = subprocess.run([WINE, PROGRAM], stdin=subprocess.DEVNULL, stdout=stdout,
                         stderr=subprocess.PIPE, start_new_session=True,
                         env=wine_environment(), timeout=RUN_TIMEOUT_S)
    return run, time.monotonic() - started


class WithoutConsole(unittest.TestCase):
    def assert_whole_output(self, output):
        self.assertEqual(output_fault(output, b"\r\n"), "")

    def test_pipe_gets_exact_output_with_crlf_and_wait_ends_at_once(self):
        run, seconds = run_without_console(subprocess.PIPE)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assert_whole_output(run.stdout)
        self.assertGreaterEqual(seconds, settle_pause_seconds())

    def test_file_gets_exact_output_with_crlf(self):
        with tempfile.TemporaryFile() as file:
            run, _ = run_without_console(file)
            self.assertEqual(run.returncode, 0, run.stderr)
            file.seek(0)
            self.assert_whole_output(file.read())

    def test_failed_write_is_reported_with_status_one(self):
        with open("/dev/full", "wb") as full:
            run, _ = run_without_console(full)
        self.assertEqual(run.returncode, 1)
        # The reason is the one the C runtime gives for a full device.
        self.assertRegex(run.stderr, rb"^sumbench: write error: No space left on device\r?\n$")

    def test_console_without_a_window_ends_the_wait_at_once(self):
        # As services, schedulers and CI runners start programs: a console
        # that opens, but that no keyboard can ever reach.
        run = subprocess.run([WINE, NO_WINDOW_LAUNCHER, PROGRAM, str(NO_WINDOW_TIMEOUT_MS)],
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, start_new_session=True,
                             env=wine_environment(), timeout=RUN_TIMEOUT_S)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assert_whole_output(run.stdout)


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class InTerminal(unittest.TestCase):
    def start(self, command=None):
        pid, master = pty.fork()
        if pid == 0:
            os.execvpe(WINE, [WINE] + (command or [PROGRAM]), wine_environment())
        self.addCleanup(self.stop, pid, master)
        return pid, master

    def stop(self, pid, master):
        try:
            if os.waitpid(pid, os.WNOHANG)[0] == 0:
                os.kill(pid, 9)
                os.waitpid(pid, 0)
        except ChildProcessError:
            pass
        os.close(master)

    def read_until_report(self, master, reports=1):
        screen = b""
        deadline = time.monotonic() + RUN_TIMEOUT_S
        while time.monotonic() < deadline:
            text = screen_text(screen)
            if text.count(b"cycles") == report_line_count() * reports:
                return text
            ready, _, _ = select.select([master], [], [], 0.2)
            if ready:
                try:
                    screen += os.read(master, 4096)
                except OSError:
                    break
        self.fail("no complete report on the terminal: %r" % screen[-300:])

    def wait_for_exit(self, pid, master, screen=None):
        deadline = time.monotonic() + EXIT_TIMEOUT_S
        while time.monotonic() < deadline:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                return status
            # Keep the terminal drained so that Wine never blocks on output.
            if select.select([master], [], [], 0.05)[0]:
                try:
                    text = os.read(master, 4096)
                    if screen is not None:
                        screen.append(text)
                except OSError:
                    pass
        return None

    def assert_waits_then_key_ends_it(self, key):
        pid, master = self.start()
        text = self.read_until_report(master)
        count, looped, closed = (field.encode() for field in last_table_row())
        self.assertRegex(text, count + rb":\s*" + looped + rb"\s+" + closed)
        time.sleep(1.0)
        self.assertEqual(os.waitpid(pid, os.WNOHANG)[0], 0, "the program did not wait")
        os.write(master, key)
        status = self.wait_for_exit(pid, master)
        self.assertIsNotNone(status, "the key did not end the wait")
        self.assertTrue(os.WIFEXITED(status))
        self.assertEqual(os.WEXITSTATUS(status), 0)

    def test_waits_until_a_letter_key(self):
        self.assert_waits_then_key_ends_it(b"k")

    def test_waits_until_a_cursor_key(self):
        self.assert_waits_then_key_ends_it(b"\x1b[A")

    def test_key_typed_during_the_run_ends_the_wait_at_once(self):
        pid, master = self.start()
        os.write(master, b"q")
        self.read_until_report(master)
        status = self.wait_for_exit(pid, master)
        self.assertIsNotNone(status, "the earlier key was lost")
        self.assertTrue(os.WIFEXITED(status))
        self.assertEqual(os.WEXITSTATUS(status), 0)

    def test_two_runs_in_one_console_take_turns(self):
        # start /b: the first run goes on beside the second, in one console.
        program, probe = windows_path(PROGRAM), windows_path(MODE_PROBE)
        batch = f"{probe} & start /b {program} & {program} & {probe} {PROBE_DELAY_MS}"
        pid, master = self.start(["cmd", "/c", batch])
        before = self.read_until_report(master, reports=2)
        time.sleep(1.0)
        os.write(master, b"a")
        time.sleep(0.6)
        os.write(master, b"b")
        after = []
        status = self.wait_for_exit(pid, master, after)
        self.assertIsNotNone(status, "a run still waits after two keys")
        modes = CONSOLE_MODE.findall(screen_text(before + b"".join(after)))
        self.assertEqual(len(modes), 2, modes)
        self.assertEqual(modes[1], modes[0], "the console's input mode changed")


if __name__ == "__main__":
    test_listing.list_cases_if_asked(sys.modules[__name__])
    WINE, PROGRAM, MODE_PROBE, NO_WINDOW_LAUNCHER = sys.argv[1:5]
    test_listing.run_cases(sys.argv[5:])
