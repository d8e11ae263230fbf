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
import importlib.machinery
import importlib.util
import json
import os
import re
import signal
import subprocess
import sys

EXIT_FAILURE = 1
EXIT_USAGE = 2
# Replaced with the project's version when the scripts are installed.
INSTALLED_VERSION = "@PROJECT_VERSION@"
HERE = os.path.dirname(os.path.abspath(__file__))
ASCII_DIGITS = re.compile(r"[0-9]+")


# The signals that end a command as Ctrl+C does.
ENDING_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
# How long a child has to end after SIGTERM before SIGKILL ends it.
CHILD_GRACE_S = 3
# How often a caller hears that a child still runs.
TICK_S = 1


class Failure(Exception):
    """A failure to report as one line, "NAME: message"."""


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


def run_child(command, on_tick=None):
    """Runs `command` to its end with no standard input, in a session of its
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
            command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            text=True, start_new_session=True,
            preexec_fn=lambda: signal.pthread_sigmask(signal.SIG_SETMASK, previous))
    except OSError as error:
        release_ending_signals(previous)
        raise Failure(f"{command[0]}: {error.strerror}") from None
    try:
        release_ending_signals(previous)
        while True:
            try:
                stdout, stderr = process.communicate(timeout=TICK_S if on_tick else None)
                break
            except subprocess.TimeoutExpired:
                on_tick()
    except BaseException:
        end_process_group(process)
        raise
    return subprocess.CompletedProcess(command, process.returncode, stdout, stderr)


def project_version():
    if not INSTALLED_VERSION.startswith("@"):
        return INSTALLED_VERSION
    # In the source tree: the version the top CMakeLists.txt declares.
    try:
        with open(os.path.join(HERE, "..", "CMakeLists.txt"), encoding="utf-8") as cmake:
            match = re.search(r"project\(sumbench\s+VERSION\s+([0-9.]+)", cmake.read())
    except OSError:
        match = None
    return match.group(1) if match else "unknown"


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


def whole_number(text):
    """A count of 0 or more in ASCII digits."""
    if not ASCII_DIGITS.fullmatch(text):
        raise argparse.ArgumentTypeError(f"not a whole number: {text!r}")
    return int(text)


def source_tree():
    """The source tree these scripts belong to, or None when installed."""
    top = os.path.dirname(HERE)
    if os.path.isfile(os.path.join(top, "CMakeLists.txt")) and \
            os.path.basename(HERE) == "scripts":
        return top
    return None


def installed_prefix():
    """The prefix of an installed copy: this module is PREFIX/share/sumbench/."""
    return os.path.dirname(os.path.dirname(HERE))


def default_build_dir():
    tree = source_tree()
    return os.path.join(tree, "build", "default") if tree else None


# Where each companion lives: (inside a build folder, installed below PREFIX).
LOCATIONS = {
    "sumbench": ("sumbench", os.path.join("bin", "sumbench")),
    "sumbench-one-call": (os.path.join("bench", "sumbench-one-call"),
                          os.path.join("libexec", "sumbench", "sumbench-one-call")),
    "sumbench-latency": (os.path.join("bench", "sumbench-latency"),
                         os.path.join("bin", "sumbench-latency")),
    "sumbench-crosscheck": (os.path.join("bench", "sumbench-crosscheck"),
                            os.path.join("bin", "sumbench-crosscheck")),
}


def find_script(name):
    """The path of the companion script `name` ("repeat-runs"): scripts/NAME in
    the source tree, and PREFIX/bin/sumbench-NAME as installed."""
    tree = source_tree()
    if tree:
        return os.path.join(tree, "scripts", name)
    return os.path.join(installed_prefix(), "bin", f"sumbench-{name}")


def find_executable(name, build_dir=None):
    """The path of program `name`: in `build_dir` when given; otherwise in the
    default build folder of the source tree, or beside an installed copy.
    Raises Failure with where it looked and what to do when it is not there."""
    in_build, installed = LOCATIONS[name]
    if build_dir is None and source_tree() is None:
        path = os.path.join(installed_prefix(), installed)
        if not os.access(path, os.X_OK):
            raise Failure(f"{path}: not found (the installed sumbench is incomplete)")
        return path
    if build_dir is None:
        build_dir, which = default_build_dir(), "the source tree's default build folder"
    else:
        which = "the build folder"
    if not os.path.isdir(build_dir):
        raise Failure(f"build first: {which} {os.path.normpath(build_dir)} does not exist "
                      "(cmake --preset default && cmake --build --preset default, "
                      "or name a build folder of your own)")
    path = os.path.join(build_dir, in_build)
    if not os.access(path, os.X_OK):
        raise Failure(f"build first: no {os.path.normpath(path)} "
                      f"(cmake --build {os.path.normpath(build_dir)})")
    return path


def last_words(stderr):
    """A child's last line on standard error, for the one line a failure gets."""
    return (stderr.strip().splitlines() or ["no message"])[-1]


def describe(executable, reason=last_words):
    """What a companion says is measured (its --describe): the compiler, the
    block length, the program's pause, "kernels" (name, label, symbol, growth)
    in the table's order and "blocks" (kernel, n), the program's timing blocks
    in the order it prints their lines. Raises Failure when it gives none;
    reason(stderr) picks the line that says why."""
    run = run_child([executable, "--describe"])
    try:
        description = json.loads(run.stdout)
    except ValueError:
        description = None
    if not is_description(description):
        raise Failure(f"{os.path.normpath(executable)} --describe gave no description "
                      f"({how_it_ended(run.returncode)}): {reason(run.stderr)}")
    return description


# What a run of the program takes beyond its settling pause: the table and
# the four blocks (measured: 0.07 s on the machine of the README).
RUN_BEYOND_THE_PAUSE_S = 0.1


def run_seconds(description):
    """About how long one run of the program takes, from its description."""
    return description["settle_pause_ms"] / 1000 + RUN_BEYOND_THE_PAUSE_S


def is_description(description):
    """Whether `description` has every field describe() promises, each block
    naming a kernel of the table."""
    if not isinstance(description, dict) or \
            not isinstance(description.get("compiler"), str) or \
            any(type(description.get(field)) is not int
                for field in ("block_length", "settle_pause_ms")):
        return False
    kernels, blocks = description.get("kernels"), description.get("blocks")
    if not isinstance(kernels, list) or not kernels or not isinstance(blocks, list):
        return False
    if not all(isinstance(kernel, dict) and
               all(isinstance(kernel.get(field), str)
                   for field in ("name", "label", "symbol", "growth"))
               for kernel in kernels):
        return False
    names = {kernel["name"] for kernel in kernels}
    return all(isinstance(block, dict) and block.get("kernel") in names and
               type(block.get("n")) is int for block in blocks)


def description_for(program, build_dir=None):
    """The description of `program`'s build: from the latency view of
    `build_dir` when given; otherwise from the one beside the program (in its
    build folder, or installed beside it), else the one at hand. Raises
    Failure naming every place it looked when it finds none."""
    if build_dir is not None:
        return describe(find_executable("sumbench-latency", build_dir))
    folder = os.path.dirname(os.path.abspath(program))
    beside = (os.path.join(folder, "bench", "sumbench-latency"),
              os.path.join(folder, "sumbench-latency"))
    for view in beside:
        if os.path.isfile(view) and os.access(view, os.X_OK):
            return describe(view)
    try:
        at_hand = find_executable("sumbench-latency")
    except Failure as failure:
        raise Failure(f"no latency view to name {os.path.normpath(program)}'s lines: none at "
                      f"{' or '.join(beside)}, and {failure}") from None
    return describe(at_hand)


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


def companion_module(name):
    """The companion script `name` ("repeat-runs") as a module, for a script
    that would otherwise run it as a process and read its output back."""
    path = find_script(name)
    loader = importlib.machinery.SourceFileLoader(name.replace("-", "_"), path)
    spec = importlib.util.spec_from_loader(loader.name, loader)
    module = importlib.util.module_from_spec(spec)
    try:
        loader.exec_module(module)
    except OSError as error:
        raise Failure(f"{path}: {error.strerror}") from None
    return module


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


def run(name, main):
    """Runs `main()` as the command `name`, with the conventions above."""
    if sys.stdout is None:
        sys.stderr.write(f"{name}: write error: standard output is closed\n")
        sys.exit(EXIT_FAILURE)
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
        sys.exit(EXIT_FAILURE)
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
