"""A sitting: every view of one call of each routine that this machine can
give, run one after another pinned to one processor (the latency view's
rounds take every processor in turn, unless a CPU is chosen), into the raw
outputs the model is built from."""
import datetime
import json
import math
import os
import shutil
import tempfile
import time

from sumbench import contract
from sumbench import count_instructions
from sumbench import description as build_description
from sumbench import repeat_runs
from sumbench.children import how_it_ended, last_words, run_child
from sumbench.cli import clear_progress, show_progress, show_time_taken
from sumbench.errors import Failure
from sumbench.description import describe
from sumbench.locations import default_build_dir, find_executable
from sumbench.plan import plan_of
from sumbench.processor_load import cpu_times, others_share, own_seconds

NAME = "sumbench-report"
# About how long each view takes, for the time left shown as progress, beside
# the plan (plan.py): a run of the program as its build describes it; a
# process of the latency view its duration and its start (measured: 0.04 s on
# the machine of the README); the cross-check's plan comes from its
# benchmarks once it starts; the instruction counts 0.4 s there.
LATENCY_START_SECONDS = 0.04
CROSSCHECK_START_SECONDS = 0.5
CROSSCHECK_OVERHEAD_FACTOR = 1.45
INSTRUCTIONS_SECONDS = 0.5

def current_processor():
    """The processor this process runs on now (field 39 of /proc/self/stat)."""
    try:
        with open("/proc/self/stat", encoding="ascii") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return int(fields[36])
    except (OSError, IndexError, ValueError):
        return 0


def pin(processor):
    try:
        os.sched_setaffinity(0, {processor})
    except (OSError, ValueError) as error:
        raise Failure(f"cannot run on CPU {processor} only: "
                      f"{getattr(error, 'strerror', None) or error}") from None


class Progress:
    """Which view runs and about how long is left of the sitting, from the
    plan of every view and the time the running one has taken so far, on
    standard error at a terminal."""

    def __init__(self, plan):
        self.plan = dict(plan)  # view: planned seconds, in the order they run
        self.view = None
        self.started = self.sitting_started = time.monotonic()

    def start(self, view, seconds=None):
        if seconds is not None:
            self.plan[view] = seconds
        self.view, self.started = view, time.monotonic()
        self.show()

    def show(self, detail=""):
        views = list(self.plan)
        later = views[views.index(self.view) + 1:]
        elapsed = time.monotonic() - self.started
        left = max(0.0, self.plan[self.view] - elapsed) + sum(self.plan[v] for v in later)
        show_progress(f"{NAME}: {self.view}{detail}, about {math.ceil(left)} s left")

    def done(self):
        clear_progress()
        show_time_taken(
            f"{NAME}: the sitting took {time.monotonic() - self.sitting_started:.0f} s")


def run_view(command, what, progress=None, detail=""):
    """The standard output of a view, which must succeed; the progress line
    names `detail` beside the view."""
    run = run_child(command, on_tick=(lambda: progress.show(detail)) if progress else None)
    if run.returncode != 0:
        raise Failure(f"{what} {how_it_ended(run.returncode)}: "
                      f"{last_words(run.stderr)}")
    return run.stdout


def run_latency_view(latency, cpu, allowed, quick, progress):
    """The latency view's JSON of its processes judged together (each
    process gets its code, stack and heap at addresses of its own: the view's
    --merge judges their runs as one), and other programs' share of its
    processors meanwhile: on the CPU chosen, or else with every processor the
    sitting may use, which each process's rounds take in turn."""
    plan = plan_of(quick)
    total = plan.latency_processes
    command = [latency, "--json", f"--duration={plan.latency_seconds / total:g}"]
    processors = sorted(allowed) if cpu is None else [cpu]
    before, own_before, started = cpu_times(processors), own_seconds(), time.monotonic()
    if cpu is not None:
        command.append(f"--cpu={cpu}")
    pinned = os.sched_getaffinity(0)
    if cpu is None:
        os.sched_setaffinity(0, allowed)
    with tempfile.TemporaryDirectory(prefix="sumbench-latency-") as runs:
        paths = [os.path.join(runs, f"process-{process + 1}.json") for process in range(total)]
        try:
            for process, path in enumerate(paths):
                what = f"sumbench-latency --json (process {process + 1} of {total})"
                output = run_view(command, "sumbench-latency", progress,
                                  f" (process {process + 1} of {total})")
                contract.check_latency(load_json(output, "sumbench-latency"), what)
                with open(path, "w", encoding="utf-8") as run:
                    run.write(output)
        finally:
            os.sched_setaffinity(0, pinned)
        share = others_share(before, cpu_times(processors), own_seconds() - own_before,
                             time.monotonic() - started, len(processors))
        # What raw/latency.json will hold, so that --from-raw reads it again.
        merged = contract.check_latency(
            load_json(run_view([latency, "--merge", "--json", *paths], "sumbench-latency --merge"),
                      "sumbench-latency --merge"),
            f"the latency view's {total} processes judged together")
    return merged, None if share is None else round(share, 4)


def load_json(text, what):
    try:
        return json.loads(text)
    except ValueError as error:
        raise Failure(f"{what} printed no JSON: {error}") from None


def missing_view(view, build_dir, why):
    """What to do to have a view that is not there, as the report's note."""
    tree = build_dir or default_build_dir()
    package = {"crosscheck": "libbenchmark-dev", "instructions": "valgrind"}[view]
    if tree is None:
        return (f"{why}; the installed sumbench-tools was built without it: install a "
                f"sumbench-tools package built with {package} installed")
    build = os.path.normpath(tree)
    return (f"{why}: apt-get install {package}, then configure and build again "
            f"(cmake {build} && cmake --build {build})")


def unbuilt_companion(name, build_dir):
    """Why the build folder has no `name`: left out when it was configured
    (and why, as configuring said), or configured and not built yet; None
    where the build does not say (installed, or configured by an older
    version)."""
    tree = build_dir or default_build_dir()
    if tree is None:
        return None
    try:
        with open(os.path.join(tree, "bench", "companions.json"), encoding="utf-8") as notes:
            note = json.load(notes).get(name)
    except (OSError, ValueError, AttributeError):
        return None
    if not isinstance(note, dict):
        return None
    build = os.path.normpath(tree)
    if note.get("configured") is True:
        return f"not built yet: cmake --build {build}"
    return f"left out when {build} was configured: {note.get('why', 'no reason given')}"


def find_optional(name, build_dir):
    try:
        return find_executable(name, build_dir)
    except Failure:
        return None


def crosscheck_plan_seconds(crosscheck, options):
    """How long the cross-check takes with `options`: its benchmarks listed,
    times the repetitions and the minimum time of each, with what the
    library adds around each (measured: a factor of about 1.45)."""
    listed = run_view([crosscheck, "--benchmark_list_tests=true"] +
                      [o for o in options if o.startswith("--benchmark_filter=")],
                      "sumbench-crosscheck --benchmark_list_tests")
    values = dict(o[2:].split("=", 1) for o in options)
    return CROSSCHECK_START_SECONDS + len(listed.split()) * int(
        values["benchmark_repetitions"]) * float(values["benchmark_min_time"]) * \
        CROSSCHECK_OVERHEAD_FACTOR


def run_sitting(arguments, raw):
    """Runs every view into `raw` (a dict of the views' outputs)."""
    build_dir = arguments.build_dir
    program = find_executable("sumbench", build_dir)
    latency = find_executable("sumbench-latency", build_dir)
    crosscheck = find_optional("sumbench-crosscheck", build_dir)
    driver = find_optional("sumbench-one-call", build_dir)
    quick = arguments.quick
    plan = plan_of(quick)
    runs = arguments.runs or plan.program_runs
    processor = current_processor() if arguments.cpu is None else arguments.cpu
    allowed = os.sched_getaffinity(0)
    pin(processor)
    description = describe(latency)
    run_seconds = build_description.run_seconds(description)
    progress = Progress([("the program", runs * run_seconds),
                         ("the latency view", plan.latency_seconds + LATENCY_START_SECONDS *
                          plan.latency_processes),
                         ("the cross-check", plan.crosscheck_seconds if crosscheck else 0),
                         ("the instruction counts",
                          INSTRUCTIONS_SECONDS if driver and shutil.which("valgrind") else 0)])
    raw["machine"] = {"cpu": processor, "quick": quick,
                      # The latency view took every processor the sitting
                      # was given, unless one was chosen.
                      "allowed": sorted(allowed), "latency_pinned": arguments.cpu is not None,
                      "date": datetime.datetime.now(datetime.timezone.utc)
                      .strftime("%Y-%m-%d %H:%M UTC"),
                      "load_before": list(os.getloadavg())}
    progress.start("the program")
    raw["program"] = repeat_runs.repeat_runs(
        program, runs, lambda run: progress.show(f" (run {run} of {runs})"), description)
    progress.start("the latency view")
    raw["latency"], raw["machine"]["latency_others_share"] = run_latency_view(
        latency, arguments.cpu, allowed, quick, progress)
    if crosscheck:
        options = list(plan.crosscheck_options)
        if quick:
            # Only the counts the latency view timed, of every kernel.
            counts = sorted({line["n"] for line in raw["latency"].get("lines", [])})
            options = options + [f"--benchmark_filter=/({'|'.join(map(str, counts))})/"]
        progress.start("the cross-check", crosscheck_plan_seconds(crosscheck, options))
        raw["crosscheck"] = load_json(run_view(
            [crosscheck, "--benchmark_format=json",
             "--benchmark_enable_random_interleaving=true"] + options,
            "sumbench-crosscheck", progress), "sumbench-crosscheck")
    if shutil.which("valgrind") is not None and driver is not None:
        progress.start("the instruction counts")
        raw["instructions"] = count_instructions.count_instructions(driver)
    raw["machine"]["load_after"] = list(os.getloadavg())
    progress.done()


def advice(view, build_dir):
    """Why `view` (amortised or instructions) is not in a report, and what to
    do, as this machine and its build folder are now."""
    companion = {"amortised": "sumbench-crosscheck", "instructions": "sumbench-one-call"}[view]
    if view == "instructions" and shutil.which("valgrind") is None:
        return missing_view("instructions", build_dir, "Valgrind is not installed")
    if find_optional(companion, build_dir):
        return (f"not among the raw outputs, though {companion} is built here: a new sitting "
                "has it")
    if view == "amortised":
        return unbuilt_companion(companion, build_dir) or missing_view(
            "crosscheck", build_dir, "not built: Google Benchmark was not found when the build "
                                     "was configured")
    return unbuilt_companion(companion, build_dir) or (
        "not built: no instruction-counter driver (sumbench-one-call, built on Linux); "
        f"cmake --build {os.path.normpath(build_dir or default_build_dir() or '.')}")
