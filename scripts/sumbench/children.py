"""The children a command starts: run to their end with no terminal, ended
whole when the command is, and their end put in words."""
import os
import signal
import subprocess

from sumbench.cli import CHILD_GRACE_S, TICK_S, hold_ending_signals, release_ending_signals
from sumbench.errors import Failure


def how_it_ended(returncode):
    """A child's end in words: "exited with status 2", "killed by signal 9
    (SIGKILL)"."""
    if returncode >= 0:
        return f"exited with status {returncode}"
    number = -returncode
    try:
        name = signal.Signals(number).name
    except ValueError:
        name = "unknown"
    return f"killed by signal {number} ({name})"


def end_process_group(process):
    """Ends a child started in a session of its own, and every process of its
    group: SIGTERM, then SIGKILL where it has not ended within the grace."""
    for signal_number, grace in ((signal.SIGTERM, CHILD_GRACE_S), (signal.SIGKILL, None)):
        try:
            os.killpg(process.pid, signal_number)
        except (ProcessLookupError, PermissionError):
            pass
        try:
            process.wait(timeout=grace)
            break
        except subprocess.TimeoutExpired:
            continue
    for stream in (process.stdout, process.stderr):
        if stream:
            stream.close()


def run_child(command, on_tick=None, input_text=None):
    """Runs `command` to its end with no standard input (or `input_text`
    written to it), in a session of its
    own (no terminal's signals reach it, and a key wait in it ends at once),
    and returns its subprocess.CompletedProcess, output as text; on_tick() is
    called every second meanwhile. Ended meanwhile, this command first ends
    the child's whole process group."""
    # No ending signal between the child's start and the moment it is
    # known: it would be left running. The child starts with the mask as it
    # was.
    previous = hold_ending_signals()
    try:
        process = subprocess.Popen(
            command, stdin=subprocess.DEVNULL if input_text is None else subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            text=True, start_new_session=True,
            preexec_fn=lambda: signal.pthread_sigmask(signal.SIG_SETMASK, previous))
    except OSError as error:
        release_ending_signals(previous)
        raise Failure(f"{command[0]}: {error.strerror}") from None
    try:
        release_ending_signals(previous)
        given = input_text
        while True:
            try:
                stdout, stderr = process.communicate(given, timeout=TICK_S if on_tick else None)
                break
            except subprocess.TimeoutExpired:
                # What was given is written once, whatever is left of it.
                given = None
                on_tick()
    except BaseException:
        end_process_group(process)
        raise
    return subprocess.CompletedProcess(command, process.returncode, stdout, stderr)


def last_words(stderr):
    """A child's last line on standard error, for the one line a failure gets."""
    return (stderr.strip().splitlines() or ["no message"])[-1]


