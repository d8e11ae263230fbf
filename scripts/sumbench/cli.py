"""What the sumbench scripts share: how they behave as command-line tools
(usage, errors, pipes, write errors), and where they find the program and its
companions, in a build tree or installed.

Every failure ends the script with one line "NAME: what failed" on standard
error and a non-zero status; misuse gives a usage line and status 2; a closed
pipe ends it quietly, as it ends any filter. Ctrl+C, SIGTERM and SIGHUP end
every process it started (and theirs), let it remove what it was writing, and
then end it by the same signal, so that its caller sees status 128 + N.
"""
import argparse
import codecs
import errno
import os
import re
import signal
import sys

from sumbench.errors import EXIT_FAILURE, EXIT_USAGE, Failure
from sumbench.version import project_version


ASCII_DIGITS = re.compile(r"[0-9]+")


# The signals that end a command as Ctrl+C does.
ENDING_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
# How long a child has to end after SIGTERM before SIGKILL ends it.
CHILD_GRACE_S = 3
# How often a caller hears that a child still runs.
TICK_S = 1


class Ended(BaseException):
    """One of ENDING_SIGNALS came: whatever is under way unwinds, then the
    command ends by that signal."""

    def __init__(self, signal_number):
        super().__init__(signal_number)
        self.signal_number = signal_number


# The ending signal that came, also where a library turned the Ended it
# interrupted into an exception of its own (type creation wraps one raised
# in __set_name__, for one).
_ending_signal = None


def _end_by_signal(signal_number, _frame):
    global _ending_signal
    # One signal is enough: a second one must not cut the unwinding short.
    for number in ENDING_SIGNALS:
        if signal.getsignal(number) is _end_by_signal:
            signal.signal(number, signal.SIG_IGN)
    _ending_signal = signal_number
    raise Ended(signal_number)


def install_ending_handlers():
    """Each ending signal raises Ended; one ignored at start (nohup) stays
    ignored."""
    for number in ENDING_SIGNALS:
        if signal.getsignal(number) is not signal.SIG_IGN:
            signal.signal(number, _end_by_signal)


def end_by_signal(signal_number):
    """Ends this process by `signal_number`, as its default action would."""
    signal.signal(signal_number, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal_number})
    os.kill(os.getpid(), signal_number)
    sys.exit(128 + signal_number)


def hold_ending_signals():
    """Holds the ending signals back until release_ending_signals(previous):
    around making something that the unwinding must then find (a child, a
    temporary file or folder), so that no signal comes between the two."""
    return signal.pthread_sigmask(signal.SIG_BLOCK, ENDING_SIGNALS)


def release_ending_signals(previous):
    """A signal held back meanwhile acts now."""
    signal.pthread_sigmask(signal.SIG_SETMASK, previous)


class ArgumentParser(argparse.ArgumentParser):
    """argparse with the project's conventions: --help on standard output,
    --version, and misuse as a usage line and one "NAME: ..." line."""

    def __init__(self, name, description, **keywords):
        super().__init__(prog=name, description=description, allow_abbrev=False,
                         formatter_class=argparse.RawDescriptionHelpFormatter, **keywords)
        self.add_argument("--version", action="version", version=f"{name} {project_version()}")

    def parse_args(self, args=None, namespace=None):
        # An unknown option is named first: argparse would otherwise complain
        # of the arguments it then misses.
        arguments = sys.argv[1:] if args is None else list(args)
        skip = 0
        for argument in arguments:
            if skip:
                skip -= 1
                continue
            if argument == "--":
                break
            if not argument.startswith("-") or argument == "-" or ASCII_DIGITS.fullmatch(
                    argument[1:]):
                continue
            action = self._option_string_actions.get(argument.split("=", 1)[0])
            if action is None:
                self.error(f"unrecognized arguments: {argument}")
            if "=" not in argument:  # its values follow: none of them is an option
                skip = 1 if action.nargs is None else \
                    action.nargs if isinstance(action.nargs, int) else 0
        return super().parse_args(arguments, namespace)

    def error(self, message):
        self.print_usage(sys.stderr)
        sys.stderr.write(f"{self.prog}: {message}\n")
        sys.exit(EXIT_USAGE)


# More runs than this are a mistake, not a measurement (a run takes seconds).
MAX_RUNS = 1000


def positive_count(text):
    """A count from 1 to MAX_RUNS written in ASCII digits (int() also takes
    other scripts' digits, and superscripts it then refuses with a
    traceback)."""
    if not ASCII_DIGITS.fullmatch(text) or not 1 <= int(text) <= MAX_RUNS:
        raise argparse.ArgumentTypeError(f"not a count from 1 to {MAX_RUNS}: {text!r}")
    return int(text)


def allowed_processor(text):
    """A processor this process may run on, written in ASCII digits: one
    outside the set it was given (taskset, a container's cpuset) is misuse,
    told before anything runs."""
    if not ASCII_DIGITS.fullmatch(text):
        raise argparse.ArgumentTypeError(f"not a processor number: {text!r}")
    if int(text) not in os.sched_getaffinity(0):
        raise argparse.ArgumentTypeError(f"not a processor this process may run on: {text!r}")
    return int(text)


# Whether a progress line stands on standard error now, unfinished.
_progress_shown = False


def show_progress(text):
    """`text` as the one progress line on standard error, where that is a
    terminal; nothing elsewhere."""
    global _progress_shown
    if sys.stderr.isatty():
        sys.stderr.write(f"\r\033[K{text}")
        sys.stderr.flush()
        _progress_shown = True


def clear_progress():
    """Takes the progress line away, so that what follows starts a line."""
    global _progress_shown
    if _progress_shown:
        sys.stderr.write("\r\033[K")
        sys.stderr.flush()
        _progress_shown = False


def show_time_taken(text):
    """`text`, how long a long command took, as a line of its own on
    standard error where progress was shown (a terminal); nothing
    elsewhere."""
    if sys.stderr.isatty():
        sys.stderr.write(f"{text}\n")
        sys.stderr.flush()


def current_umask():
    """The process's file-creation mask, for a file made by mkstemp or a
    folder by mkdtemp (which ignore it) to get the mode an ordinary one would."""
    mask = os.umask(0)
    os.umask(mask)
    return mask


class CheckedOutput:
    """Standard output whose failures are write errors, wherever they happen:
    at a print (unbuffered) or at the flush."""

    def __init__(self, stream):
        self.stream = stream

    def _checked(self, action, *arguments):
        try:
            return action(*arguments)
        except BrokenPipeError:
            raise
        except OSError as error:
            drop_unwritten_output()
            raise Failure(f"write error: {error.strerror or error}") from None

    def write(self, text):
        return self._checked(self.stream.write, text)

    def flush(self):
        return self._checked(self.stream.flush)

    def __getattr__(self, name):
        return getattr(self.stream, name)


def finish_output():
    """Writes out standard output; a failure is a write error."""
    try:
        sys.stdout.flush()
    except BrokenPipeError:
        end_on_closed_pipe()


def drop_unwritten_output():
    """Whatever is still buffered for standard output cannot be written: it
    goes to the null device, so that the interpreter's own flush at exit
    neither fails again nor changes the status."""
    try:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.__stdout__.fileno())
        os.close(devnull)
    except (OSError, ValueError):
        pass


def end_on_closed_pipe():
    """Ends as a filter does whose reader has gone: quietly, by SIGPIPE."""
    drop_unwritten_output()
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    os.kill(os.getpid(), signal.SIGPIPE)
    sys.exit(128 + signal.SIGPIPE)


# What stands for a character that the output's encoding (a Latin-1 locale,
# PYTHONIOENCODING=ascii) cannot hold; any other such character is "?".
PLAIN_FORMS = {"…": "...", "–": "-", "—": "-", "−": "-", "±": "+/-", "×": "x", "÷": "/",
               "≤": "<=", "≥": ">=", "≈": "~", "→": "->", "’": "'", "“": '"', "”": '"'}
PLAIN_ERRORS = "sumbench-plain"


def plain_forms(error):
    """The codecs error handler that writes PLAIN_FORMS."""
    if not isinstance(error, UnicodeEncodeError):
        raise error
    text = error.object[error.start:error.end]
    return "".join(PLAIN_FORMS.get(character, "?") for character in text), error.end


codecs.register_error(PLAIN_ERRORS, plain_forms)


def write_what_the_encoding_holds():
    """Standard output and error write what their encoding can hold."""
    for stream in (sys.stdout, sys.stderr):
        if stream is not None and hasattr(stream, "reconfigure"):
            stream.reconfigure(errors=PLAIN_ERRORS)


def run(name, main):
    """Runs `main()` as the command `name`, with the conventions above."""
    if sys.stdout is None:
        # Python gives no stream where descriptor 1 is closed: told as the
        # program and the companions tell a write to it.
        sys.stderr.write(f"{name}: write error: {os.strerror(errno.EBADF)}\n")
        sys.exit(EXIT_FAILURE)
    write_what_the_encoding_holds()
    sys.stdout = CheckedOutput(sys.stdout)
    install_ending_handlers()
    try:
        try:
            main()
        except SystemExit:
            # --help, --version and a usage error end here: what they printed
            # is written out, and checked, before the interpreter exits.
            finish_output()
            raise
        finish_output()
    except SystemExit:
        _end_if_signalled()
        raise
    except Failure as failure:
        _end_if_signalled()
        clear_progress()
        sys.stderr.write(f"{name}: {failure}\n")
        sys.exit(failure.status)
    except BrokenPipeError:
        _end_if_signalled()
        end_on_closed_pipe()
    except OSError as error:
        _end_if_signalled()
        clear_progress()
        where = f"{error.filename}: " if error.filename else ""
        sys.stderr.write(f"{name}: {where}{error.strerror or error}\n")
        sys.exit(EXIT_FAILURE)
    except BaseException:
        _end_if_signalled()
        raise


def _end_if_signalled():
    """Ends by the ending signal that came, whatever exception it became on
    its way out."""
    if _ending_signal is not None:
        clear_progress()
        end_by_signal(_ending_signal)
