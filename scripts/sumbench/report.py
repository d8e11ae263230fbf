"""Runs, in one sitting and pinned to one processor, every view of what one
call of each routine costs that this machine can give, and writes one report
of them side by side: the program itself N times (without a terminal), the
latency view (whose rounds take every processor in turn, unless --cpu is
given), the cross-check over many calls, and the exact instruction counts
(where Valgrind is installed), with the machine's facts and what to trust
here.

It writes OUT_DIR/report.md (also printed on standard output), report.svg,
report.json, and the raw output of every view in OUT_DIR/raw/. OUT_DIR must
not exist or be empty; the report is written whole into a new folder beside
it, which then takes its name, or not at all. The whole sitting takes about
two and a half minutes; --quick, about 25 seconds, with shorter runs of every
view. Progress goes to standard error when it is a terminal.

With --from-raw RAW_DIR it runs nothing, and makes the report from the raw
outputs of an earlier one.

With --compare OLD_DIR NEW_DIR it runs nothing either: for every line the two
reports share, the old and new core cycles with their intervals, the ratio
new/old with its 95% interval, and a verdict, faster, slower or same, where
same means no change beyond what the two sittings' intervals and the host's
spread between sittings allow. Markdown on standard output; --json for JSON.
"""
import datetime
import json
import math
import os
import shutil
import statistics
import sys
import tempfile
import time

from sumbench import count_instructions
from sumbench import plot as drawing
from sumbench import repeat_runs
from sumbench.children import how_it_ended, last_words, run_child
from sumbench.cli import (
    ArgumentParser, Failure, MAX_RUNS, clear_progress, current_umask, hold_ending_signals,
    positive_count, release_ending_signals, show_progress, show_time_taken, whole_number)
from sumbench import description as build_description
from sumbench.description import describe
from sumbench.locations import default_build_dir, find_executable


from sumbench.version import project_version


NAME = "sumbench-report"
DEFAULT_RUNS = 10
QUICK_RUNS = 3
# Each view's share of the sitting, in seconds, full and quick.
# report.json's layout: a reader that knows this number knows every field.
REPORT_FORMAT = 1
LATENCY_SECONDS = {False: 40, True: 10}
CROSSCHECK = {
    False: ["--benchmark_repetitions=10", "--benchmark_min_time=0.1"],
    True: ["--benchmark_repetitions=5", "--benchmark_min_time=0.02"],
}
# About how long each view takes, for the time left shown as progress: a run
# of the program as its build describes it; the latency view starts with a
# pilot; the cross-check's plan comes from its benchmarks.
LATENCY_START_SECONDS = 1
CROSSCHECK_SECONDS = {False: 75, True: 5}
CROSSCHECK_START_SECONDS = 0.5
CROSSCHECK_OVERHEAD_FACTOR = 1.45
INSTRUCTIONS_SECONDS = 2
# An empty CPUID+RDTSC sample dearer than this leaves the machine: CPUID is
# intercepted by a hypervisor (a few hundred ticks on bare metal).
CPUID_INTERCEPTED_TICKS = 1000
# The amortised view did not hold where a line's repetitions lie further
# apart than this factor (measured: from 42.7 to 90.8 while the host's load
# rose from 4 to 9), or the 1-minute load average rose by more than
# LOAD_ROSE during the sitting.
AMORTISED_WIDE_FACTOR = 1.5
LOAD_ROSE = 1.0
# How far a line's cycles move from one sitting to the next beyond what each
# sitting's own interval shows, as a fraction (a standard deviation): the
# host's states last minutes to hours, longer than any one sitting (measured
# here: docs/measuring.md).
HOST_SPREAD = 0.03
Z_975 = 1.96
# Additions slowed by more than this against multiplications in the latency
# view's rate chains: another thread ran on the same core.
SHARED_CORE_SLOWDOWN = 0.01
RAW_FILES = {"program": "program.json", "latency": "latency.json",
             "crosscheck": "crosscheck.json", "instructions": "instructions.json",
             "machine": "machine.json"}


# ---------------------------------------------------------------------------
# Running the views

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


def run_view(command, what, progress=None):
    """The standard output of a view, which must succeed."""
    run = run_child(command, on_tick=progress.show if progress else None)
    if run.returncode != 0:
        raise Failure(f"{what} {how_it_ended(run.returncode)}: "
                      f"{last_words(run.stderr)}")
    return run.stdout


def run_latency_view(latency, cpu, allowed, quick, progress):
    """The latency view's output: on the CPU chosen, or else with every
    processor the sitting may use, which its rounds take in turn."""
    command = [latency, "--json", f"--duration={LATENCY_SECONDS[quick]}"]
    if cpu is not None:
        return run_view(command + [f"--cpu={cpu}"], "sumbench-latency", progress)
    pinned = os.sched_getaffinity(0)
    os.sched_setaffinity(0, allowed)
    try:
        return run_view(command, "sumbench-latency", progress)
    finally:
        os.sched_setaffinity(0, pinned)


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
    runs = arguments.runs or (QUICK_RUNS if quick else DEFAULT_RUNS)
    processor = current_processor() if arguments.cpu is None else arguments.cpu
    allowed = os.sched_getaffinity(0)
    pin(processor)
    description = describe(latency)
    run_seconds = build_description.run_seconds(description)
    progress = Progress([("the program", runs * run_seconds),
                         ("the latency view", LATENCY_SECONDS[quick] + LATENCY_START_SECONDS),
                         ("the cross-check", CROSSCHECK_SECONDS[quick] if crosscheck else 0),
                         ("the instruction counts",
                          INSTRUCTIONS_SECONDS if driver and shutil.which("valgrind") else 0)])
    raw["machine"] = {"cpu": processor, "quick": quick,
                      "date": datetime.datetime.now(datetime.timezone.utc)
                      .strftime("%Y-%m-%d %H:%M UTC"),
                      "load_before": list(os.getloadavg())}
    progress.start("the program")
    raw["program"] = repeat_runs.repeat_runs(
        program, runs, lambda run: progress.show(f" (run {run} of {runs})"), description)
    progress.start("the latency view")
    raw["latency"] = load_json(run_latency_view(latency, arguments.cpu, allowed, quick, progress),
                               "sumbench-latency")
    if crosscheck:
        options = CROSSCHECK[quick]
        if quick:
            # Only the counts the latency view timed, of every kernel.
            counts = sorted({line["n"] for line in raw["latency"].get("lines", [])})
            options = options + [f"--benchmark_filter=/({'|'.join(map(str, counts))})/"]
        progress.start("the cross-check", crosscheck_plan_seconds(crosscheck, options))
        raw["crosscheck"] = load_json(run_view(
            [crosscheck, "--benchmark_format=json",
             "--benchmark_enable_random_interleaving=true"] + options,
            "sumbench-crosscheck", progress), "sumbench-crosscheck")
    else:
        raw["machine"]["crosscheck_missing"] = unbuilt_companion(
            "sumbench-crosscheck", build_dir) or missing_view(
            "crosscheck", build_dir, "not built: Google Benchmark was not found when the build "
                                     "was configured")
    if shutil.which("valgrind") is None:
        raw["machine"]["instructions_missing"] = missing_view(
            "instructions", build_dir, "Valgrind is not installed")
    elif driver is None:
        raw["machine"]["instructions_missing"] = unbuilt_companion(
            "sumbench-one-call", build_dir) or (
            "not built: no instruction-counter driver (sumbench-one-call, built on Linux); "
            f"cmake --build {os.path.normpath(build_dir or default_build_dir() or '.')}")
    else:
        progress.start("the instruction counts")
        raw["instructions"] = count_instructions.count_instructions(driver)
    raw["machine"]["load_after"] = list(os.getloadavg())
    progress.done()


# ---------------------------------------------------------------------------
# Assembling the report

def number(value):
    try:
        value = float(value)
    except (TypeError, ValueError):
        return None
    return value if math.isfinite(value) else None


def program_view(raw):
    program = raw.get("program")
    if not isinstance(program, dict) or not isinstance(program.get("lines"), list):
        return {}
    found = {}
    runs = len(program.get("runs", []))
    for line in program["lines"]:
        found[(line.get("kernel"), line.get("n"))] = {
            "runs": runs, "median_ticks": line.get("median"), "min_ticks": line.get("min"),
            "max_ticks": line.get("max"), "sd_ticks": line.get("sd")}
    return found


def latency_view(raw):
    latency = raw.get("latency")
    if not isinstance(latency, dict):
        return {}
    return {(line.get("kernel"), line.get("n")): {
        "cycles": line.get("cycles"), "ci95_cycles": line.get("ci95_cycles"),
        "mean_ticks": line.get("mean_difference_ticks"), "ci95_ticks": line.get("ci95_ticks"),
        "batch_p10_ticks": line.get("batch_p10_ticks"),
        "batch_p90_ticks": line.get("batch_p90_ticks"),
        "unstable": bool(line.get("unstable"))}
        for line in latency.get("lines", []) if isinstance(line, dict)}


def amortised_view(raw):
    """The cross-check's ticks per call at each (kernel, n): median and range
    over its repetitions."""
    crosscheck = raw.get("crosscheck")
    if not isinstance(crosscheck, dict):
        return {}
    context = crosscheck.get("context") if isinstance(crosscheck.get("context"), dict) else {}
    kernel_of = {context.get(f"kernel_benchmark_{kernel}"): kernel
                 for kernel in str(context.get("kernels", "")).split(",") if kernel}
    values = {}
    for run in crosscheck.get("benchmarks", []):
        name = run.get("name", "") if isinstance(run, dict) else ""
        parts = name.split("/")
        if run.get("run_type") != "iteration" or len(parts) < 2 or not parts[1].isdigit() or \
                parts[0] not in kernel_of:
            continue
        kernel = kernel_of[parts[0]]
        ticks = number(run.get("ticks_per_call"))
        if ticks is not None:
            values.setdefault((kernel, int(parts[1])), []).append(ticks)
    return {key: {"repetitions": len(v), "median_ticks": statistics.median(v),
                  "min_ticks": min(v), "max_ticks": max(v),
                  "wide": min(v) > 0 and max(v) > AMORTISED_WIDE_FACTOR * min(v)}
            for key, v in values.items()}


def instructions_view(raw):
    counts = raw.get("instructions")
    if not isinstance(counts, dict):
        return {}
    return {(entry.get("kernel"), entry.get("n")): entry.get("instructions")
            for entry in counts.get("counts", []) if isinstance(entry, dict)}


def machine_facts(raw):
    latency = raw.get("latency") if isinstance(raw.get("latency"), dict) else {}
    crosscheck = raw.get("crosscheck") if isinstance(raw.get("crosscheck"), dict) else {}
    context = crosscheck.get("context", {}) if isinstance(crosscheck.get("context"), dict) else {}
    sitting = raw.get("machine", {})
    hypervisor = latency.get("hypervisor")
    if hypervisor is None and context.get("hypervisor_present") in ("yes", "no"):
        hypervisor = context["hypervisor_present"] == "yes"
    return {
        "processor": latency.get("processor") or context.get("processor") or "unknown",
        "hypervisor": hypervisor,
        "counter_hz": number(context.get("tsc_hz")),
        "counter_step_ticks": number(latency.get("quantum_ticks") or context.get("tsc_step_ticks")),
        "cycles_per_tick": number(latency.get("cycles_per_tick")),
        "cycles_per_tick_by_chain": rates_by_chain(latency),
        "cpuid_sample_min_ticks": number(context.get("empty_cpuid_rdtsc_min_ticks")),
        "cpuid_sample_median_ticks": number(context.get("empty_cpuid_rdtsc_median_ticks")),
        "lfence_sample_median_ticks": number(context.get("empty_lfence_rdtsc_median_ticks")),
        "invariant_counter": {"yes": True, "no": False}.get(context.get("invariant_tsc")),
        "compiler": latency.get("compiler") or context.get("compiler"),
        "cpu": sitting.get("cpu"),
        "latency_processors": processors_of(latency),
        "date": sitting.get("date"),
        "load_before": sitting.get("load_before"),
        "load_after": sitting.get("load_after"),
        "calibration": calibration_of(latency),
        "calibration_warning": latency.get("calibration_warning"),
    }


def processors_of(latency):
    """The processors the latency view's rounds took in turn, or None where
    it does not say."""
    processors = latency.get("processors")
    if not isinstance(processors, list) or not all(
            isinstance(p, int) and not isinstance(p, bool) for p in processors):
        return None
    return processors


def processor_ranges(processors):
    """"CPU 2", "CPUs 0-3,6 in turn", or where the system ran them."""
    if not processors:
        return "wherever the system ran them"
    ranges = []
    for processor in processors:
        if ranges and processor == ranges[-1][1] + 1:
            ranges[-1][1] = processor
        else:
            ranges.append([processor, processor])
    text = ",".join(str(a) if a == b else f"{a}-{b}" for a, b in ranges)
    return f"CPU {text}" if len(processors) == 1 else f"CPUs {text} in turn"


def rates_by_chain(latency):
    """Cycles per tick by each of the latency view's rate chains."""
    rates = latency.get("cycles_per_tick_by_chain")
    if not isinstance(rates, dict):
        return {}
    return {str(k): number(v) for k, v in rates.items() if number(v)}


def calibration_of(latency):
    """The latency view's chains of known cost: instruction, count, its
    cycles and what the view read."""
    chains = latency.get("calibration") if isinstance(latency.get("calibration"), list) else []
    return [{"instruction": chain.get("instruction"), "count": chain.get("count"),
             "expected_cycles": number(chain.get("expected_cycles")),
             "cycles": number(chain.get("cycles")), "reads": chain.get("reads")}
            for chain in chains if isinstance(chain, dict) and chain.get("instruction")]


def load_rose(sitting):
    """Whether the host became busier during the sitting (1-minute load)."""
    before, after = sitting.get("load_before"), sitting.get("load_after")
    if not before or not after:
        return False
    return number(after[0]) is not None and number(before[0]) is not None and \
        after[0] - before[0] > LOAD_ROSE


def kernel_table(raw):
    """(name, label) of every kernel, in the table's order, as the views that
    ran record it (the latency view, the instruction counter, the
    cross-check's context)."""
    for view in ("latency", "instructions"):
        listed = raw.get(view, {}).get("kernels") if isinstance(raw.get(view), dict) else None
        if isinstance(listed, list) and listed:
            return [(k["name"], k.get("label") or k["name"]) for k in listed
                    if isinstance(k, dict) and k.get("name")]
    crosscheck = raw.get("crosscheck") if isinstance(raw.get("crosscheck"), dict) else {}
    context = crosscheck.get("context") if isinstance(crosscheck.get("context"), dict) else {}
    return [(name, context.get(f"kernel_label_{name}") or name)
            for name in str(context.get("kernels", "")).split(",") if name]


def report_lines(raw, views):
    """The lines of the report: every kernel of the table at every count a
    view timed of the program's (the latency view's counts, else the
    program's own lines), in the table's order, each kernel's counts in the
    order the view has them."""
    counts = []
    for view in views:
        for _, n in view:
            if n not in counts:
                counts.append(n)
        if counts:
            break
    return [(name, label, n) for name, label in kernel_table(raw) for n in counts]


def assemble(raw, version):
    program, latency = program_view(raw), latency_view(raw)
    amortised, instructions = amortised_view(raw), instructions_view(raw)
    sitting = raw.get("machine", {})
    lines = []
    for kernel, label, n in report_lines(raw, (latency, program)):
        key = (kernel, n)
        lines.append({"kernel": kernel, "label": label, "n": n,
                      "program": program.get(key), "latency": latency.get(key),
                      "amortised": amortised.get(key),
                      "instructions": instructions.get(key)})
    latency_raw = raw.get("latency") if isinstance(raw.get("latency"), dict) else {}
    comparisons = [c for c in latency_raw.get("comparisons", []) if isinstance(c, dict)]
    rose = load_rose(sitting)
    for line in lines:
        if line["amortised"]:
            line["amortised"]["unstable"] = bool(line["amortised"].pop("wide") or rose)
    return {
        "format": REPORT_FORMAT,
        "sumbench_version": version,
        "quick": bool(sitting.get("quick")),
        "load_rose": rose,
        "machine": machine_facts(raw),
        "lines": lines,
        "comparisons": [{"n": c.get("n"), "faster": c.get("faster"), "ratio": c.get("ratio"),
                         "ci95": c.get("ci95"), "kernels": c.get("kernels"),
                         "in": c.get("in", "ticks")}
                        for c in comparisons],
        "missing": {"amortised": sitting.get("crosscheck_missing") if not amortised else None,
                    "instructions": sitting.get("instructions_missing")
                    if not instructions else None},
    }


# ---------------------------------------------------------------------------
# Markdown

def ticks(value, digits=1):
    value = number(value)
    return "n/a" if value is None else f"{value:,.{digits}f}"


def whole(value):
    value = number(value)
    return "n/a" if value is None else f"{value:,.0f}"


def program_cell(view):
    if not view:
        return "not measured"
    return (f"{whole(view['median_ticks'])}, {whole(view['min_ticks'])} … "
            f"{whole(view['max_ticks'])}, sd {whole(view['sd_ticks'])}")


def interval_cell(value, interval):
    value = number(value)
    if value is None or not isinstance(interval, list) or len(interval) != 2:
        return "not measured"
    low, high = interval
    return f"{ticks(value)} ({ticks(low)} … {ticks(high)})"


def latency_cycles_cell(view):
    if not view:
        return "not measured"
    cell = interval_cell(view.get("cycles"), view.get("ci95_cycles"))
    return cell + " unstable" if view.get("unstable") and cell != "not measured" else cell


def latency_ticks_cell(view):
    return interval_cell(view.get("mean_ticks"), view.get("ci95_ticks")) if view else \
        "not measured"


def amortised_cell(view):
    if not view:
        return "not measured"
    cell = (f"{ticks(view['median_ticks'])}, {ticks(view['min_ticks'])} … "
            f"{ticks(view['max_ticks'])}")
    return cell + " unstable" if view.get("unstable") else cell


# The views a sitting may lack, as report.json's "missing" names them.
MISSING_VIEWS = (("amortised", "the amortised view (Google Benchmark's cross-check)"),
                 ("instructions", "the instruction counts (Valgrind)"))


def missing_notes(report):
    """One line for each view that is not in the report: why, and what to do."""
    return [f"- Not in this report: {what}: {report['missing'][view]}."
            for view, what in MISSING_VIEWS if report["missing"].get(view)]


def what_to_trust(report):
    """A few points chosen from the measured facts, one sentence or two each."""
    machine, lines = report["machine"], report["lines"]
    said = []
    cpuid = machine.get("cpuid_sample_median_ticks")
    views = [line["program"] for line in lines if line["program"] and
             all(number(line["program"].get(k)) is not None
                 for k in ("sd_ticks", "min_ticks", "max_ticks"))]
    spread = ""
    if views:
        widest = max(v["max_ticks"] - v["min_ticks"] for v in views)
        spread = (f" (over up to {whole(widest)} ticks from run to run, sd up to "
                  f"{whole(max(v['sd_ticks'] for v in views))})")
    if cpuid is not None and cpuid > CPUID_INTERCEPTED_TICKS:
        said.append(f"CPUID is intercepted here (an empty CPUID+RDTSC sample costs "
                    f"{whole(cpuid)} ticks): the program's own figures scatter{spread} "
                    "around calls that cost tens: trust the latency view, not their sign or "
                    "size.")
    elif cpuid is not None:
        said.append(f"CPUID stays in the machine here (an empty sample costs {whole(cpuid)} "
                    f"ticks): the program's figures{spread} can be compared with the latency "
                    "view's.")
    elif machine.get("hypervisor"):
        said.append(f"This is a virtual machine, where CPUID, which the program's stamps "
                    f"take, usually leaves the machine: the program's own figures{spread} are "
                    "likely to scatter around calls that cost tens: trust the latency view.")
    elif spread:
        said.append(f"The program's own figures{spread} can be set beside the latency "
                    "view's.")
    step = machine.get("counter_step_ticks")
    if step is not None and step > 1.5:
        said.append(f"The counter moves in steps of {ticks(step, 2)} ticks: no single reading "
                    "resolves less, and the latency view's figures below a step come from "
                    "averaging many samples at every phase of the step.")
    said += calibration_sentences(machine)
    unstable = [f"{line['kernel']} at {line['n']}" for line in lines
                if line["latency"] and line["latency"].get("unstable")]
    if unstable:
        said.append(f"The host's speed changed while it ran ({', '.join(unstable)} marked "
                    "unstable): take the mean of several reports.")
    said += views_that_held(report)
    if report["quick"]:
        said.append("This is a quick report: every view ran briefly, and its intervals cover "
                    "only a short stretch of the host.")
    return said


def calibration_sentences(machine):
    chains = [c for c in machine.get("calibration") or [] if c.get("cycles") is not None]
    if not chains:
        return []
    instructions = sorted({c["instruction"] for c in chains})
    low = min(c["expected_cycles"] for c in chains)
    high = max(c["expected_cycles"] for c in chains)
    excess = [c["cycles"] - c["expected_cycles"] for c in chains]
    said = (f"The latency view timed chains of known cost ({' and '.join(instructions)}, "
            f"{low:.0f} to {high:.0f} cycles), called like the kernels: they read from "
            f"{min(excess):+.1f} to {max(excess):+.1f} cycles against their own.")
    if machine.get("calibration_warning"):
        said += (f" Out of bounds: {machine['calibration_warning']}: the latency view's "
                 "figures here may be off by as much.")
    return [said] + shared_core_sentences(machine)


def shared_core_sentences(machine):
    """What the rate chains say of another thread on the core: additions
    slowed against multiplications."""
    rates = machine.get("cycles_per_tick_by_chain") or {}
    add, imul = rates.get("add"), rates.get("imul")
    if not add or not imul or imul < add * (1 + SHARED_CORE_SLOWDOWN):
        return []
    return [f"Another thread shared this core while the latency view ran: its chain of "
            f"additions took {100 * (imul / add - 1):.1f}% longer than its chain of "
            f"multiplications allows (cycles per tick {add:.3f} by the additions, {imul:.3f} by "
            "the multiplications; the view takes the higher). Integer work such as the "
            "kernels' takes up to that much longer meanwhile, and its figures move by as much "
            "between runs and sittings."]


def views_that_held(report):
    """Which views held in this sitting, and which did not, and why."""
    lines, machine = report["lines"], report["machine"]
    held, not_held = [], []
    latency = [line["latency"] for line in lines if line["latency"]]
    if latency:
        unstable = [f"{line['kernel']} at {line['n']}" for line in lines
                    if line["latency"] and line["latency"].get("unstable")]
        if unstable or machine.get("calibration_warning"):
            why = [f"{', '.join(unstable)} unstable"] if unstable else []
            why += ["a chain of known cost out of bounds"] if machine.get(
                "calibration_warning") else []
            not_held.append(f"the latency view ({'; '.join(why)})")
        else:
            held.append("the latency view (every line stable, every chain of known cost read "
                        "right)")
    amortised = [line for line in lines if line["amortised"]]
    if amortised:
        wide = [f"{line['kernel']} at {line['n']}" for line in amortised
                if line["amortised"].get("unstable")]
        if report.get("load_rose"):
            not_held.append("the amortised view (the load average rose during the sitting)")
        elif wide:
            not_held.append(f"the amortised view ({', '.join(wide)}: repetitions more than "
                            f"{AMORTISED_WIDE_FACTOR:g} times apart)")
        else:
            held.append(f"the amortised view (repetitions within {AMORTISED_WIDE_FACTOR:g} "
                        "times of each other)")
    if any(line["instructions"] is not None for line in lines):
        held.append("the instruction counts (exact)")
    said = [f"Held in this sitting: {', '.join(held) if held else 'no view'}."]
    if not_held:
        said.append(f"Did not hold: {', '.join(not_held)}.")
    return said


def comparison_sentences(report):
    sentences = []
    for comparison in report["comparisons"]:
        if comparison.get("faster") is None or number(comparison.get("ratio")) is None:
            continue
        kernels = comparison.get("kernels") or []
        slower = next((k for k in kernels if k != comparison["faster"]), "the other")
        low, high = comparison["ci95"]
        unit = "in core cycles" if comparison.get("in") == "cycles" else "in ticks"
        sentences.append(f"- n = {comparison['n']}: {comparison['faster']} is "
                         f"{comparison['ratio']:.2f}x faster than {slower} {unit} "
                         f"(95% interval {low:.2f}–{high:.2f}), from the latency view's paired "
                         "batches.")
    return sentences


def markdown(report):
    machine = report["machine"]
    kind = "quick report" if report["quick"] else "report"
    where = machine["processor"] + (", virtual machine" if machine.get("hypervisor") else "")
    out = [f"# sumbench {kind}: {where}, {machine.get('date') or 'date not recorded'}", "",
           "Beside this page: [report.svg](report.svg), the views drawn; "
           "[report.json](report.json), every figure for scripts; [raw/](raw/), each view's "
           "own output.", ""]
    out += ["## The machine", "", "| fact | value |", "| --- | --- |"]
    facts = [
        ("processor", machine["processor"]),
        ("hypervisor", {True: "yes", False: "no"}.get(machine.get("hypervisor"), "n/a")),
        ("counter rate", f"{machine['counter_hz'] / 1e9:.3f} GHz"
         if machine.get("counter_hz") else "not measured (the cross-check measures it)"),
        ("counter step", f"{ticks(machine.get('counter_step_ticks'), 2)} ticks"),
        ("core cycles per tick", ticks(machine.get("cycles_per_tick"), 3)),
        ("empty CPUID+RDTSC sample", f"min {whole(machine.get('cpuid_sample_min_ticks'))}, "
                                     f"median {whole(machine.get('cpuid_sample_median_ticks'))} "
                                     "ticks" if machine.get("cpuid_sample_median_ticks") is not None
         else "not measured (the cross-check measures it)"),
        ("load average before, after", ", ".join(
            " ".join(f"{v:.2f}" for v in load) if load else "n/a"
            for load in (machine.get("load_before"), machine.get("load_after")))),
        ("pinned to CPU", "n/a" if machine.get("cpu") is None else str(machine["cpu"])),
        ("compiler", machine.get("compiler") or "n/a"),
        ("sumbench", report["sumbench_version"]),
    ]
    if machine.get("latency_processors") is not None:
        facts.insert(-2, ("the latency view's rounds on",
                          processor_ranges(machine["latency_processors"])))
    out += [f"| {name} | {value} |" for name, value in facts]
    runs = next((line["program"]["runs"] for line in report["lines"] if line["program"]), 0)
    repetitions = next((line["amortised"]["repetitions"] for line in report["lines"]
                        if line["amortised"]), 0)
    program_header = (f"program ({runs} {'run' if runs == 1 else 'runs'}), ticks: median, "
                      "min … max, sd" if runs else "program, ticks")
    amortised_header = (f"amortised ({repetitions} repetitions), ticks per call: median, "
                        "min … max" if repetitions else "amortised, ticks per call")
    out += ["", "## One call of each routine, four views", "",
            "| line | latency view: core cycles (95% interval) | latency view: ticks (95% "
            f"interval) | {program_header} | {amortised_header} | instructions per call |",
            "| --- | --- | --- | --- | --- | --- |"]
    for line in report["lines"]:
        instructions = line["instructions"]
        out.append(f"| {line['kernel']} ({line['label']}), n = {line['n']} | "
                   f"{latency_cycles_cell(line['latency'])} | "
                   f"{latency_ticks_cell(line['latency'])} | "
                   f"{program_cell(line['program'])} | "
                   f"{amortised_cell(line['amortised'])} | "
                   f"{instructions if instructions is not None else 'not measured'} |")
    out += ["", "Core cycles follow the work and carry over from one sitting to the next; "
            "ticks follow the host's clock, which moves from hour to hour: compare sittings by "
            "the cycles (sumbench-report --compare). The latency view's figures are single "
            "calls with fenced stamps inline, resolved below the counter's step, each batch "
            "read at its own round's cycles per tick; the program's are its own lines "
            "(CPUID-serialised minima less the stamps' cost, in ticks); the amortised, Google "
            "Benchmark over many calls in a loop (ticks per call, marked unstable where its "
            "repetitions lie more than "
            f"{AMORTISED_WIDE_FACTOR:g} times apart or the load rose during the sitting); the "
            "instructions are exact.", ""]
    notes = missing_notes(report)
    if notes:
        out += notes + [""]
    sentences = comparison_sentences(report)
    if sentences:
        out += ["## Which is faster", ""] + sentences + [""]
    out += ["## What to trust here", ""] + [f"- {point}" for point in what_to_trust(report)]
    out += [""]
    return "\n".join(out)


# ---------------------------------------------------------------------------
# Writing it out whole

def check_output_folder(path):
    if os.path.lexists(path) and not os.path.isdir(path):
        raise Failure(f"{path}: exists and is not a folder")
    if os.path.isdir(path) and os.listdir(path):
        raise Failure(f"{path}: holds files already; give a new or empty folder")
    if os.path.isdir(path) and os.path.samefile(path, os.getcwd()):
        raise Failure(f"{path}: is the current folder, which the report cannot take the place "
                      "of; give a new folder")
    # The report takes the place of an empty folder at its end: neither a
    # mount point (busy) nor a link to a folder can be replaced so.
    if os.path.islink(path):
        raise Failure(f"{path}: is a symbolic link, which the report cannot take the place of; "
                      "give a new folder")
    if os.path.isdir(path) and os.path.ismount(path):
        raise Failure(f"{path}: is a mount point, which the report cannot take the place of; "
                      "give a new folder inside it")
    parent = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(parent):
        raise Failure(f"{path}: no folder {parent}")


def make_report_folder(out_dir):
    """The new folder beside OUT_DIR that the report is written into, made
    before any view runs: a destination that cannot be written fails now,
    not after the sitting."""
    check_output_folder(out_dir)
    target = os.path.abspath(out_dir)
    try:
        return tempfile.mkdtemp(prefix=f".{os.path.basename(target)}.",
                                dir=os.path.dirname(target))
    except OSError as error:
        raise Failure(f"{out_dir}: {error.strerror}") from None


def write_text(path, text):
    with open(path, "w", encoding="utf-8") as target:
        target.write(text)


def plot(raw):
    """report.svg of every view that ran, drawn by plot-crosscheck's own code."""
    where = {view: os.path.join("raw", RAW_FILES[view]) for view in raw}
    return drawing.svg(raw.get("crosscheck"), where.get("crosscheck"),
                       raw.get("instructions"), where.get("instructions"),
                       raw.get("latency"), where.get("latency"),
                       raw.get("program"), where.get("program"))


def write_report(folder, out_dir, raw, report, text):
    """Into `folder`, which then takes OUT_DIR's name."""
    raw_dir = os.path.join(folder, "raw")
    os.mkdir(raw_dir)
    for view, data in raw.items():
        write_text(os.path.join(raw_dir, RAW_FILES[view]), json.dumps(data, indent=1) + "\n")
    write_text(os.path.join(folder, "report.md"), text)
    write_text(os.path.join(folder, "report.json"), json.dumps(report, indent=1) + "\n")
    write_text(os.path.join(folder, "report.svg"), plot(raw))
    os.chmod(folder, 0o755 & ~current_umask())
    check_output_folder(out_dir)
    if os.path.isdir(out_dir):
        os.rmdir(out_dir)
    os.rename(folder, out_dir)


def read_raw(raw_dir):
    raw = {}
    for view, file_name in RAW_FILES.items():
        path = os.path.join(raw_dir, file_name)
        if os.path.exists(path):
            try:
                with open(path, encoding="utf-8") as source:
                    raw[view] = json.load(source)
            except ValueError as error:
                raise Failure(f"{path}: not JSON: {error}") from None
    if "program" not in raw and "latency" not in raw:
        raise Failure(f"{raw_dir}: no raw outputs of a report (program.json, latency.json)")
    return raw


# ---------------------------------------------------------------------------
# Two reports compared

def latency_cycles_of(folder):
    """(kernel, n) -> the latency view's cycles and interval, from a report
    folder's report.json."""
    path = os.path.join(folder, "report.json")
    try:
        with open(path, encoding="utf-8") as source:
            report = json.load(source)
    except OSError as error:
        raise Failure(f"{folder}: not a report ({path}: {error.strerror})") from None
    except ValueError as error:
        raise Failure(f"{folder}: not a report ({path}: not JSON: {error})") from None
    lines = report.get("lines") if isinstance(report, dict) else None
    if not isinstance(lines, list):
        raise Failure(f"{folder}: not a report (report.json has no lines)")
    found = {}
    for line in lines:
        latency = line.get("latency") if isinstance(line, dict) else None
        if not isinstance(latency, dict):
            continue
        cycles, interval = number(latency.get("cycles")), latency.get("ci95_cycles")
        if cycles is None or cycles <= 0 or not isinstance(interval, list) or \
                len(interval) != 2 or any(number(v) is None for v in interval):
            continue
        found[(line.get("kernel"), line.get("n"))] = {"cycles": cycles,
                                                     "ci95_cycles": [float(v) for v in interval]}
    if not found:
        raise Failure(f"{folder}: not a report with the latency view in core cycles "
                      "(from a version before them?)")
    return found


def relative_error(figure):
    """A figure's standard error over its value, from its 95% interval."""
    low, high = figure["ci95_cycles"]
    return (high - low) / 2 / Z_975 / figure["cycles"]


def compared(old, new):
    """The ratio new / old with its 95% interval and the verdict: each
    sitting's own interval, and the spread between sittings that no interval
    within one sitting shows (HOST_SPREAD, measured), both count."""
    ratio = new["cycles"] / old["cycles"]
    error = math.sqrt(relative_error(old) ** 2 + relative_error(new) ** 2 +
                      2 * HOST_SPREAD ** 2)
    low, high = ratio * (1 - Z_975 * error), ratio * (1 + Z_975 * error)
    verdict = "slower" if low > 1 else "faster" if high < 1 else "same"
    return ratio, [low, high], verdict


def compare_reports(old_dir, new_dir):
    old, new = latency_cycles_of(old_dir), latency_cycles_of(new_dir)
    lines = []
    for key in [k for k in old if k in new]:
        ratio, interval, verdict = compared(old[key], new[key])
        lines.append({"kernel": key[0], "n": key[1], "old": old[key], "new": new[key],
                      "ratio": round(ratio, 4), "ci95": [round(v, 4) for v in interval],
                      "verdict": verdict})
    if not lines:
        raise Failure(f"{old_dir} and {new_dir} share no line")
    return {"lines": lines}


def comparison_markdown(old_dir, new_dir, comparison):
    out = [f"# sumbench: {new_dir} against {old_dir}", "",
           "| line | old: core cycles (95% interval) | new: core cycles (95% interval) | "
           "new / old (95% interval) | verdict |", "| --- | --- | --- | --- | --- |"]
    for line in comparison["lines"]:
        old, new = line["old"], line["new"]
        out.append(f"| {line['kernel']}, n = {line['n']} | "
                   f"{interval_cell(old['cycles'], old['ci95_cycles'])} | "
                   f"{interval_cell(new['cycles'], new['ci95_cycles'])} | "
                   f"{line['ratio']:.3f} ({line['ci95'][0]:.3f} … {line['ci95'][1]:.3f}) | "
                   f"{line['verdict']} |")
    out += ["", f"Same: no change beyond what the two sittings' intervals and the host's "
            f"spread between sittings ({100 * HOST_SPREAD:.1f}% of a line, measured) allow.",
            ""]
    return "\n".join(out)


def main():
    parser = ArgumentParser(NAME, __doc__)
    parser.add_argument("--quick", action="store_true",
                        help="every view briefly: the whole report in about 25 seconds")
    parser.add_argument("--cpu", metavar="C", type=whole_number,
                        help="the processor to pin every view to (default: the one it runs on, "
                             "and every processor in turn for the latency view's rounds)")
    parser.add_argument("--runs", metavar="N", type=positive_count,
                        help=f"runs of the program, 1 to {MAX_RUNS} "
                             f"(default: {DEFAULT_RUNS}, {QUICK_RUNS} with --quick)")
    parser.add_argument("--build-dir", metavar="DIR",
                        help="the build folder to take the program and its companions from "
                             "(default: the build/default of the source tree, or the "
                             "installed ones)")
    parser.add_argument("--from-raw", metavar="RAW_DIR",
                        help="run nothing: make the report from the raw outputs of an earlier "
                             "one (its raw/ folder)")
    parser.add_argument("--compare", nargs=2, metavar=("OLD_DIR", "NEW_DIR"),
                        help="run nothing: compare two reports, line by line, in core cycles")
    parser.add_argument("--json", action="store_true",
                        help="with --compare, print the comparison as JSON")
    parser.add_argument("out_dir", metavar="OUT_DIR", nargs="?",
                        help="the folder to write the report into: new or empty")
    arguments = parser.parse_args()
    if arguments.compare:
        if arguments.out_dir or arguments.from_raw or arguments.quick:
            parser.error("--compare takes two report folders and nothing else")
        comparison = compare_reports(*arguments.compare)
        if arguments.json:
            json.dump(comparison, sys.stdout, indent=1)
            sys.stdout.write("\n")
        else:
            sys.stdout.write(comparison_markdown(*arguments.compare, comparison))
        return
    if arguments.json:
        parser.error("--json goes with --compare")
    if not arguments.out_dir:
        parser.error("the following arguments are required: OUT_DIR")
    # No ending signal between the folder's making and the moment the clean-up
    # below knows it: it would be left behind.
    held = hold_ending_signals()
    folder = None
    try:
        folder = make_report_folder(arguments.out_dir)
        release_ending_signals(held)
        raw = {}
        if arguments.from_raw:
            raw = read_raw(arguments.from_raw)
        else:
            run_sitting(arguments, raw)
        report = assemble(raw, project_version())
        text = markdown(report)
        write_report(folder, arguments.out_dir, raw, report, text)
    except BaseException:
        # The clean-up whole, then a signal that came meanwhile.
        hold_ending_signals()
        if folder:
            shutil.rmtree(folder, ignore_errors=True)
        release_ending_signals(held)
        raise
    sys.stdout.write(text)


