"""Each view's own output read once, for the model of a sitting: the kernel
table the views were built with, the program's lines over its runs, the
latency view's lines, the cross-check's calls at every count, the exact
instruction counts. A file that is not what its view prints is a Failure
naming it."""
import json
import math
import re

from sumbench.errors import Failure

# A benchmark's name: its kernel's benchmark, the count, then what the
# library adds (/real_time).
BENCHMARK_NAME = re.compile(r"^(\w+)/(\d+)(/|$)")
# Each raw output of a sitting: its file in raw/, and what printed it in a
# sitting (for a Failure that names it).
RAW_OUTPUTS = {"program": ("program.json", "sumbench-repeat-runs"),
               "latency": ("latency.json", "sumbench-latency --json"),
               "crosscheck": ("crosscheck.json", "sumbench-crosscheck"),
               "instructions": ("instructions.json", "sumbench-count-instructions"),
               "machine": ("machine.json", "the sitting")}
# The views a sitting may lack, as the model's "missing" names them, and the
# raw output each would come from.
OPTIONAL_VIEWS = {"amortised": "crosscheck", "instructions": "instructions"}
# What the latency view says a chain of known cost read ("reads"), a word.
CHAIN_READINGS = ("as_expected", "below", "above", "hidden", "no_estimate")
# The state of the figures of a latency view that does not name it (one of
# an earlier version): of its schedule, as every one was, but unrecorded.
UNRECORDED_STATE = "unrecorded"
# The state a latency view of this version measures: repeated calls at the
# line's own count, every sample after some more of the same routine, dropped.
# Its figures do not follow the schedule; those of an earlier version
# ("scheduled") did, and compare only with the same schedule.
WARM_STATE = "warm"


def reading_word(value):
    """A chain's reading as a word; "no_estimate" for anything else."""
    return value if value in CHAIN_READINGS else "no_estimate"


def latency_state(view):
    """The state a latency view's figures are of, as the view names it (with
    the samples dropped before each share, where it is warm), and the
    schedule beside it: how many processes, each how long, and the samples
    where they were chosen."""
    state = view.get("state") if isinstance(view.get("state"), dict) else {}
    seconds = number(state.get("duration_s"))
    samples, warm = state.get("samples"), state.get("warm_samples")
    name = state["name"] if isinstance(state.get("name"), str) else UNRECORDED_STATE
    return {"name": name,
            **({"warm_samples": warm if is_count(warm) else None} if name == WARM_STATE else {}),
            "processes": view["processes"] if isinstance(view.get("processes"), int) else 1,
            "process_seconds": seconds if seconds is not None else number(view.get("duration_s")),
            "samples": samples if is_count(samples) else None}


def is_count(value):
    return isinstance(value, int) and not isinstance(value, bool)


def state_identity(state):
    """What decides whether figures of two states compare: for warm figures,
    the samples dropped before each share, whatever the schedule; for
    figures of an earlier version, the schedule itself."""
    if isinstance(state, dict) and state.get("name") == WARM_STATE:
        return {"name": WARM_STATE, "warm_samples": state.get("warm_samples")}
    return state


def same_state(first, second):
    return state_identity(first) == state_identity(second)


def state_text(state):
    """A state as a page says it: "warm, each sample after 8 more of the same
    routine at its count: 10 processes of 4 s"."""
    if not isinstance(state, dict):
        return "of a state not recorded (a report of an earlier version; --from-raw makes it " \
            "again)"
    processes, seconds = state.get("processes"), number(state.get("process_seconds"))
    runs = ""
    if processes is not None:
        runs = f"{processes} {'process' if processes == 1 else 'processes'}"
        if seconds is not None:
            runs += f" of {seconds:g} s"
        if state.get("samples") is not None:
            runs += f", {state['samples']:,} samples a line"
    if state.get("name") == WARM_STATE:
        warm = (f"warm, each sample after {state['warm_samples']} more of the same routine at "
                "its count")
        return f"{warm}: {runs}" if runs else warm
    if state.get("name") == UNRECORDED_STATE:
        return f"of its schedule, not recorded by that version: {runs}"
    return f"of its schedule: {runs}"


def number(value):
    """`value` as a finite float, else None."""
    if isinstance(value, bool):
        return None
    try:
        value = float(value)
    except (TypeError, ValueError):
        return None
    return value if math.isfinite(value) else None


def positive_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool) and \
        math.isfinite(value) and value > 0


def benchmark_of(kernel):
    """The name a kernel's benchmarks go by in the cross-check. Earlier
    descriptions do not give it; their benchmarks were named after the
    kernel's function (BM_ and its own name, as the symbol gives it)."""
    if isinstance(kernel.get("benchmark"), str) and kernel["benchmark"]:
        return kernel["benchmark"]
    symbol = kernel.get("symbol")
    if not isinstance(symbol, str) or not symbol:
        return None
    return "BM_" + symbol.split("(")[0].rsplit("::", 1)[-1]


def described_kernels(listed):
    """A description's "kernels" as [{name, label, benchmark}], or None where
    it is not a kernel table."""
    if not isinstance(listed, list) or not listed or not all(
            isinstance(k, dict) and isinstance(k.get("name"), str) and k["name"] for k in listed):
        return None
    return [{"name": k["name"],
             "label": k["label"] if isinstance(k.get("label"), str) and k["label"] else k["name"],
             "benchmark": benchmark_of(k)} for k in listed]


def is_crosscheck(results):
    return isinstance(results, dict) and isinstance(results.get("benchmarks"), list)


def crosscheck_context(results):
    context = results.get("context") if isinstance(results, dict) else None
    return context if isinstance(context, dict) else {}


def crosscheck_description(results):
    """The description the cross-check's results carry in their context (as
    its --describe prints it), or None."""
    text = crosscheck_context(results).get("description")
    try:
        description = json.loads(text) if isinstance(text, str) else None
    except ValueError:
        return None
    return description if isinstance(description, dict) else None


def kernel_table(raw, where):
    """The kernels in the table's order, from the first view that names them:
    the cross-check's description (which names its benchmarks too), the
    latency view, the instruction counter."""
    if "crosscheck" in raw:
        kernels = described_kernels((crosscheck_description(raw["crosscheck"]) or {})
                                    .get("kernels"))
        if kernels:
            return kernels
    for view in ("latency", "instructions"):
        data = raw.get(view)
        kernels = described_kernels(data.get("kernels")) if isinstance(data, dict) else None
        if kernels:
            return kernels
    if "crosscheck" in raw:
        if not is_crosscheck(raw["crosscheck"]):
            raise Failure(f"{where['crosscheck']}: not the cross-check's JSON (no \"benchmarks\" "
                          "list)")
        raise Failure(f"{where['crosscheck']}: no description in its context (\"description\"), "
                      "which names the kernels: from an earlier build? Give that build's "
                      "latency view's JSON beside it")
    raise Failure("no view names the kernels: give the cross-check's results, or the latency "
                  "view's or the instruction counter's JSON")


def names(kernels):
    return {kernel["name"] for kernel in kernels}


def program_lines(program, path, kernels):
    """repeat-runs --json: (kernel, n) -> runs, median, min, max and sd in
    ticks, in its order."""
    lines = program.get("lines") if isinstance(program, dict) else None
    if not isinstance(lines, list) or not lines or not all(
            isinstance(line, dict) and line.get("kernel") in names(kernels) and
            isinstance(line.get("n"), int) and all(
                number(line.get(key)) is not None for key in ("median", "min", "max"))
            for line in lines):
        raise Failure(f"{path}: not repeat-runs' JSON (a \"lines\" list of kernel, n, "
                      "median, min and max)")
    runs = len(program.get("runs", [])) if isinstance(program.get("runs"), list) else 0
    return {(line["kernel"], line["n"]): {
        "runs": runs, "median_ticks": line["median"], "min_ticks": line["min"],
        "max_ticks": line["max"], "sd_ticks": line.get("sd")} for line in lines}


def latency_lines(latency, path, kernels):
    """sumbench-latency --json: (kernel, n) -> its cycles and ticks with their
    intervals, in its order."""
    lines = latency.get("lines") if isinstance(latency, dict) else None
    if not isinstance(lines, list) or not lines or not all(
            isinstance(line, dict) and line.get("kernel") in names(kernels) and
            isinstance(line.get("n"), int) and isinstance(line.get("ci95_ticks"), list) and
            len(line["ci95_ticks"]) == 2 and all(
                number(v) is not None
                for v in [line.get("mean_difference_ticks")] + line["ci95_ticks"])
            for line in lines):
        raise Failure(f"{path}: not sumbench-latency's JSON (a \"lines\" list of kernel, n, "
                      "estimate and interval)")
    return {(line["kernel"], line["n"]): {
        "cycles": line.get("cycles"), "ci95_cycles": line.get("ci95_cycles"),
        "mean_ticks": line["mean_difference_ticks"], "ci95_ticks": line["ci95_ticks"],
        "batch_p10_ticks": line.get("batch_p10_ticks"),
        "batch_p90_ticks": line.get("batch_p90_ticks"),
        "unstable": bool(line.get("unstable")),
        "levels": line.get("levels") if isinstance(line.get("levels"), list) else None,
        # The kernel's copies at other places in memory: the largest's cycles
        # over the smallest's, less 1 (views before them did not have them).
        "placement_spread": number(line.get("placement_spread"))}
        for line in lines}


def crosscheck_calls(results, path, kernels):
    """The cross-check's ticks per call: (kernel, n) -> the value of each
    repetition, at every count it timed."""
    if not is_crosscheck(results):
        raise Failure(f"{path}: not the cross-check's JSON (no \"benchmarks\" list)")
    by_benchmark = {kernel["benchmark"]: kernel["name"] for kernel in kernels}
    values = {}
    for run in results["benchmarks"]:
        if not isinstance(run, dict) or not isinstance(run.get("name"), str):
            raise Failure(f"{path}: a benchmark entry without a name")
        match = BENCHMARK_NAME.match(run["name"])
        if not match or run.get("run_type") != "iteration" or match.group(1) not in by_benchmark \
                or "ticks_per_call" not in run:
            continue
        n, ticks = int(match.group(2)), run["ticks_per_call"]
        if not (positive_number(ticks) or (n == 0 and number(ticks) is not None)):
            raise Failure(f"{path}: {run['name']}: ticks_per_call is not a positive number: "
                          f"{ticks!r}")
        values.setdefault((by_benchmark[match.group(1)], n), []).append(float(ticks))
    return values


def instruction_counts(counts, path, kernels):
    """count-instructions --json: (kernel, n) -> instructions per call."""
    if not isinstance(counts, dict) or not isinstance(counts.get("counts"), list) or not all(
            isinstance(entry, dict) and entry.get("kernel") in names(kernels) and
            isinstance(entry.get("n"), int) and positive_number(entry.get("instructions"))
            for entry in counts["counts"]):
        raise Failure(f"{path}: not count-instructions' JSON (a \"counts\" list of kernel, n "
                      "and a positive instruction count)")
    return {(entry["kernel"], entry["n"]): entry["instructions"] for entry in counts["counts"]}


def view_rules(view):
    """The rules a latency view judged by ("rules" in its JSON): None for a
    view of an earlier version, which gives none."""
    rules = view.get("rules")
    return rules if isinstance(rules, dict) else None


def confidence_of(view):
    """The confidence the latency view's intervals hold at ("rules":
    "confidence"), which every interval the scripts make of its figures
    holds at too; None for a view that gives none."""
    confidence = number((view_rules(view) or {}).get("confidence"))
    return confidence if confidence is not None and 0 < confidence < 1 else None


def level_rule(view):
    """The latency view's levels rule, where it gives one whole."""
    rule = (view_rules(view) or {}).get("levels")
    if isinstance(rule, dict) and all(number(rule.get(key)) is not None for key in (
            "min_share", "separation", "min_gap")):
        return rule
    return None
