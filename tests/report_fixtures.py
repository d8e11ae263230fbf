"""What the report's tests share: the command and its package as the tests
run them from the tree, folders, fixtures, and stand-ins of a build's views."""
import importlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import types
import unittest

import test_listing
from stand_ins import describing


FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "report-fixture")
# The JSON Schemas of what the tools write and read.
SCHEMAS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "docs", "schemas")
# The committed full report's raw outputs.
COMMITTED_RAW = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "docs",
                             "report-amd-epyc-vm", "raw")
# About how wide a character of a value label (11 px) is drawn, as the
# renderer of the plot, rsvg, draws its sans-serif font.
LABEL_CHARACTER_PX = 6.6
TIMEOUT_S = 300
LINES = [("looped", 0), ("looped", 99), ("closed", 0), ("closed", 99)]
# The confidence the fixtures' views and reports say their intervals hold
# at, as the latency view publishes it ("rules": "confidence").
CONFIDENCE = 0.95
# The levels rule as the latency view publishes it ("rules": "levels").
LEVEL_RULE = {"min_share": 0.2, "separation": 4.0, "min_gap": 0.02}
TOP_KEYS = {"sumbench_version", "quick", "machine", "lines", "comparisons"}
MACHINE_KEYS = {"processor", "hypervisor", "counter_hz", "counter_step_ticks", "cycles_per_tick"}
LINE_KEYS = {"kernel", "n", "program", "latency", "amortised", "instructions"}


def run_report(arguments):
    """The command's run; the JSON it printed (--compare --json) or wrote
    (--ab's ab.json), checked against its schema."""
    run = subprocess.run([os.path.join(BUILT.scripts, "report")] + arguments,
                         stdin=subprocess.DEVNULL, capture_output=True, text=True,
                         timeout=TIMEOUT_S, check=False)
    if "--compare" in arguments and "--json" in arguments and run.stdout:
        assert_meets_schema(json.loads(run.stdout), "comparison")
    out_at = arguments.index("--ab") + 3 if "--ab" in arguments else len(arguments)
    if out_at < len(arguments):
        written = os.path.join(arguments[out_at], "ab.json")
        if os.path.exists(written):
            with open(written, encoding="utf-8") as source:
                assert_meets_schema(json.load(source), "ab")
    return run


def schema_errors(document, name, definition=None):
    """What jsonschema finds wrong with `document` against docs/schemas/'s
    `name` (or its definition `definition`), as "field: message" lines."""
    # Here, not at the top: listing the cases (when configuring) needs none.
    import jsonschema
    store = {}
    for file in os.listdir(SCHEMAS):
        with open(os.path.join(SCHEMAS, file), encoding="utf-8") as source:
            schema = json.load(source)
        jsonschema.Draft202012Validator.check_schema(schema)
        store[file[:-len(".schema.json")]] = schema
    schema = store[name]
    rule = {"$ref": f"{schema['$id']}#/$defs/{definition}"} if definition else schema
    try:
        # jsonschema 4.18 and later find the other schemas in a registry;
        # Debian 12's 4.10, by a resolver.
        import referencing
        registry = referencing.Registry().with_resources(
            (s["$id"], referencing.Resource.from_contents(s)) for s in store.values())
        validator = jsonschema.Draft202012Validator(rule, registry=registry)
    except ImportError:
        validator = jsonschema.Draft202012Validator(
            rule, resolver=jsonschema.RefResolver.from_schema(
                schema, store={s["$id"]: s for s in store.values()}))
    return [f"{'.'.join(map(str, error.absolute_path)) or '(document)'}: {error.message}"
            for error in validator.iter_errors(document)]


def assert_meets_schema(document, name, definition=None):
    errors = schema_errors(document, name, definition)
    if errors:
        raise AssertionError(f"not what {name}.schema.json describes:\n" + "\n".join(errors[:5]))


def listing(folder):
    """Every file below `folder` with its contents."""
    found = {}
    for top, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(top, name)
            with open(path, "rb") as file:
                found[os.path.relpath(path, folder)] = file.read()
    return found


class Folders(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="report-tests-")
        self.addCleanup(shutil.rmtree, self.folder)

    def path(self, *names):
        return os.path.join(self.folder, *names)

    def raw_copy(self, without=()):
        raw = self.path("raw-in")
        shutil.copytree(FIXTURE, raw)
        for name in without:
            os.remove(os.path.join(raw, name))
        return raw

    def report_from(self, raw, out_name="out"):
        run = run_report(["--from-raw", raw, self.path(out_name)])
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(self.path(out_name, "report.json"), encoding="utf-8") as source:
            report = json.load(source)
        with open(self.path(out_name, "report.md"), encoding="utf-8") as source:
            text = source.read()
        self.assertEqual(run.stdout, text)
        return report, text


# Stand-ins for a build folder's views: the program prints its four lines at
# once; the latency view describes the build, or, timing, notes that it
# started, and its pid, then takes long.
STAND_IN_PROGRAM = """#!/bin/sh
printf '0:\\t0\\t0\\n\\n0\\t10 cycles\\n99\\t40 cycles\\n\\n0\\t5 cycles\\n99\\t20 cycles\\n'
"""
SLOW_VIEW = "#!/bin/sh\necho $$ > '{pid_file}'\nexec sleep 60\n"
ENDING_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


def write_program(path, text):
    with open(path, "w", encoding="utf-8") as program:
        program.write(text)
    os.chmod(path, 0o755)


def process_exists(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    return True


class StandInBuild(Folders):
    def stand_in_build(self):
        """A build folder whose program is quick and whose latency view takes
        long; the latency view's pid goes to self.pid_file once it runs."""
        build = self.path("build")
        os.makedirs(os.path.join(build, "bench"))
        self.pid_file = self.path("latency.pid")
        write_program(os.path.join(build, "sumbench"), STAND_IN_PROGRAM)
        write_program(os.path.join(build, "bench", "sumbench-latency"),
                      describing(SLOW_VIEW.format(pid_file=self.pid_file)))
        return build

    def left_beside(self, name):
        """What a report into self.path(name) left in its parent."""
        return [entry for entry in os.listdir(self.folder) if name in entry]


# The state of a full report's latency figures, and of a quick one's; and
# those of the same reports by the version before, whose figures followed
# their schedule.
FULL_STATE = {"name": "warm", "warm_samples": 8, "processes": 10, "process_seconds": 4.0,
              "samples": None}
QUICK_STATE = dict(FULL_STATE, processes=6, process_seconds=1.667)
SCHEDULED_FULL_STATE = {"name": "scheduled", "processes": 10, "process_seconds": 4.0,
                        "samples": None}
SCHEDULED_QUICK_STATE = dict(SCHEDULED_FULL_STATE, processes=6, process_seconds=1.667)


# The machine of a report that says nothing of it, as report.json has it.
UNSAID_MACHINE = {"processor": "unknown", "vendor": None, "family": None, "model": None,
                  "stepping": None, "counter_hz": None, "date": None, "cycles_per_tick": None,
                  "calibration": [], "calibration_off": False, "calibration_problems": [],
                  "latency_others_share": None, "loaded": False}


def report_document(lines, machine=None, state=FULL_STATE):
    """A report.json of this version holding `lines`: (kernel, n, cycles,
    [low, high]) as the latency view gave them, `machine`'s facts, and the
    state of its figures (None: none recorded)."""
    return {"format": 2, "sumbench_version": "1.0.0", "quick": False, "confidence": 0.95,
            "state": state, "load_rose": False, "machine": {**UNSAID_MACHINE, **(machine or {})},
            "lines": [{"kernel": kernel, "label": kernel, "n": n, "program": None,
                       "latency": {"cycles": cycles, "ci95_cycles": interval,
                                   "mean_ticks": None, "ci95_ticks": None, "unstable": False},
                       "amortised": None, "instructions": None}
                      for kernel, n, cycles, interval in lines],
            "comparisons": [], "missing": {"amortised": None, "instructions": None},
            "kernels": [{"name": kernel, "label": kernel} for kernel in
                        dict.fromkeys(kernel for kernel, *_ in lines)],
            "trust": {"latency": None, "amortised": None, "instructions": None, "machine": {}},
            "growth": {"amortised": {}, "instructions": {}}}


def report_folder(parent, name, lines, machine=None, state=FULL_STATE):
    """A report folder whose report.json is report_document's."""
    folder = os.path.join(parent, name)
    os.mkdir(folder)
    with open(os.path.join(folder, "report.json"), "w", encoding="utf-8") as target:
        json.dump(report_document(lines, machine, state), target)
    return folder


def a_processor_allowed():
    """A processor this suite may run on (its allowed set need not hold CPU
    0)."""
    return min(os.sched_getaffinity(0))


def package_module(name):
    """A module of the report's package, fresh, as the command imports it from
    the tree."""
    if BUILT.scripts not in sys.path:
        sys.path.insert(0, BUILT.scripts)
    return importlib.reload(importlib.import_module(f"sumbench.{name}"))


def process_view(cycles, chains=None, faster="looped", ratio=1.5):
    """A latency view's JSON as one process gives it: one line at `cycles`,
    the chains (instruction, count, cycles each, cycles read, under the
    floor), and its comparison."""
    chains = chains or [("add", 20, 1, 20.0, False), ("add", 240, 1, 240.0, False)]
    return {
        "processor": "stand-in", "processors": [0], "priority_raised": True,
        "lines": [{"kernel": "looped", "n": 99, "cycles": cycles,
                   "mean_difference_ticks": cycles / 1.4, "samples": 10, "batches": 2}],
        "calibration": [{"instruction": name, "count": count, "expected_cycles": count * each,
                         "cycles": read, "mean_difference_ticks": read / 1.4,
                         "under_floor": floor, "reads": "as_expected"}
                        for name, count, each, read, floor in chains],
        "rules": {"confidence": 0.95, "levels": LEVEL_RULE,
                  "calibration": {"tolerance_cycles": 0.5, "interval_widths": 2.0,
                                  "call_share_cycles": 1.0, "fit_slope": 0.01}},
        "comparisons": [{"n": 99, "kernels": ["looped", "closed"], "in": "cycles",
                         "faster": faster, "ratio": ratio, "ci95": [ratio, ratio]}]}


# A stand-in latency view of a build whose every line reads TICKS ticks and
# 1.4 times that in cycles, give or take a tick from run to run, its figures
# of the state named STATE ("warm", or "scheduled" as the version before).
AB_STAND_IN = """#!/bin/sh
runs="$(dirname "$0")/runs"
echo x >> "$runs"
# Which build ran, in one list beside both builds' folders.
basename "$(dirname "$(dirname "$0")")" >> "$(dirname "$0")/../../order"
wobble=$(( $(wc -l < "$runs") % 3 ))
printf '{"processor": "stand-in", "state": {"name": "STATE", "warm_samples": 8, "duration_s": 0.25, "samples": null}, "rules": {"confidence": 0.95, "levels": {"min_share": 0.2, "separation": 4.0, "min_gap": 0.02}}, "lines": ['
first=1
for line in looped:0 looped:99 closed:0 closed:99; do
  [ $first = 1 ] || printf ', '
  first=0
  printf '{"kernel": "%s", "n": %s, "mean_difference_ticks": %s.%s, "cycles": %s.%s}' \\
         "${line%%:*}" "${line#*:}" TICKS $wobble $(( TICKS * 14 / 10 )) $wobble
done
printf ']}\\n'
"""


def ab_sitting(lines, blocks):
    """An A/B sitting's model around `lines`, quiet, of `blocks` blocks."""
    return {"confidence": CONFIDENCE, "old": {"folder": "o"}, "new": {"folder": "n"},
            "blocks": blocks,
            "order": [list(order) for order in package_module("ab").BLOCK_ORDERS],
            "run_seconds": 0.25,
            "machine": {"processor": "p", "cpu": 0, "date": "d", "quick": False,
                        "others_share": 0.0, "loaded": False},
            "lines": lines}


# What the build gives the tests: the scripts' folder, the build folder and
# the project's version (the command line's first three arguments).
BUILT = types.SimpleNamespace(scripts=None, build_dir=None, version=None)


def main(module):
    """Runs a test script of the report: SCRIPT SCRIPTS_DIR BUILD_DIR VERSION
    [unittest arguments], or lists its cases."""
    test_listing.list_cases_if_asked(module)
    BUILT.scripts, BUILT.build_dir, BUILT.version = sys.argv[1:4]
    test_listing.run_cases(sys.argv[4:], module)
