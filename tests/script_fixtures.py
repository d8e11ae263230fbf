"""What the scripts' tests share: the scripts as the tests run them from the
tree, stand-in programs and companions, and a fixture folder."""
import os
import shutil
import subprocess
import sys
import tempfile
import types
import unittest

import test_listing
from at_a_terminal import run_at_a_terminal
from stand_ins import describing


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


def latency_view(lines):
    """A latency view's JSON, of this layout, that gives `lines`: (kernel, n,
    ticks, [low, high]), in ticks alone."""
    kernels = list(dict.fromkeys(kernel for kernel, *_ in lines))
    return {"format": 2, "processor": "stand-in", "quantum_ticks": 26.0, "cycles_per_tick": None,
            "processes": 1, "kernels": [{"name": name, "label": name} for name in kernels],
            "lines": [{"kernel": kernel, "label": kernel, "n": n, "cycles": None,
                       "ci95_cycles": None, "mean_difference_ticks": ticks,
                       "ci95_ticks": interval, "unstable": False}
                      for kernel, n, ticks, interval in lines],
            "calibration": [], "calibration_off": False, "calibration_problems": [],
            "rules": {"confidence": 0.95}, "comparisons": []}


def write_program(folder, name, text):
    path = os.path.join(folder, name)
    with open(path, "w", encoding="utf-8") as program:
        program.write(text)
    os.chmod(path, 0o755)
    return path


def run_script(script, arguments, stdout=subprocess.PIPE, preexec_fn=None, env=None):
    return subprocess.run([os.path.join(BUILT.scripts, script)] + arguments, stdin=subprocess.DEVNULL,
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


def stderr_at_a_terminal(arguments):
    """repeat-runs with standard error a terminal: its status, and what it
    wrote there."""
    return run_at_a_terminal([os.path.join(BUILT.scripts, "repeat-runs")] + arguments, "stderr",
                             TIMEOUT_S)


# What the build gives the tests: the scripts' folder and the project's
# version (the command line's first two arguments).
BUILT = types.SimpleNamespace(scripts=None, version=None)


def main(module):
    """Runs a test script of the scripts: SCRIPT SCRIPTS_DIR VERSION [unittest
    arguments], or lists its cases."""
    test_listing.list_cases_if_asked(module)
    BUILT.scripts, BUILT.version = sys.argv[1], sys.argv[2]
    test_listing.run_cases(sys.argv[3:], module)
