"""The built latency view as the latency suites run it: the command, natively
or under an emulator, and its description; each suite's arguments,
EMULATOR LATENCY VERSION (EMULATOR: wine for a Windows build, native for a
native one)."""
import json
import os
import subprocess
import sys
import types

import test_listing


BUILT = types.SimpleNamespace(emulator=None, latency=None, version=None)
TIMEOUT_S = 120
QUICK = ["--samples", "20000", "--duration", "0.5"]


def latency_command(arguments):
    return ([BUILT.emulator] if BUILT.emulator else []) + [BUILT.latency] + arguments


def run_latency(arguments, processors=None):
    """Runs the view, on `processors` only where given."""
    run = subprocess.run(latency_command(arguments), stdin=subprocess.DEVNULL,
                         capture_output=True, text=True, env=dict(os.environ, WINEDEBUG="-all"),
                         timeout=TIMEOUT_S, check=False, preexec_fn=allowed_only(processors))
    return run.returncode, run.stdout.replace("\r\n", "\n"), run.stderr.replace("\r\n", "\n")


def allowed_only(processors):
    if processors is None:
        return None
    return lambda: os.sched_setaffinity(0, processors)


def a_processor_allowed():
    """A processor this suite may run on: a container's cpuset or a build
    machine's share need not hold CPU 0."""
    return min(os.sched_getaffinity(0))


def described():
    """What the built view says is measured (--describe)."""
    status, stdout, stderr = run_latency(["--describe"])
    if status != 0:
        raise AssertionError(f"--describe exited with status {status}: {stderr}")
    return json.loads(stdout)


def main(module):
    """Runs a latency suite: SCRIPT EMULATOR LATENCY VERSION [unittest
    arguments], or lists its cases."""
    test_listing.list_cases_if_asked(module)
    emulator, BUILT.latency, BUILT.version = sys.argv[1:4]
    BUILT.emulator = None if emulator == "native" else emulator
    test_listing.run_cases(sys.argv[4:], module)
