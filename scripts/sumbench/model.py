"""One model of a sitting, built once from the views' raw outputs: every
line of every view, the figures of growth with n, the machine's facts, the
calibration, and which views held and why. report.json is this model whole;
report.md and report.svg are drawn from it and from nothing else."""
import statistics

from sumbench import views
from sumbench.rules import (
    AMORTISED_WIDE_FACTOR, COARSE_COUNTER_STEP_TICKS, CPUID_INTERCEPTED_TICKS, LOAD_ROSE,
    SHARED_CORE_SLOWDOWN, is_loaded)
from sumbench.views import OPTIONAL_VIEWS, number

# report.json's layout: a reader that knows this number knows every field.
REPORT_FORMAT = 2


def amortised(calls):
    """Median and range over the repetitions at each (kernel, n)."""
    return {key: {"repetitions": len(v), "median_ticks": statistics.median(v),
                  "min_ticks": min(v), "max_ticks": max(v),
                  "wide": min(v) > 0 and max(v) > AMORTISED_WIDE_FACTOR * min(v)}
            for key, v in calls.items()}


def machine_facts(raw, latency_lines):
    latency = raw.get("latency") if isinstance(raw.get("latency"), dict) else {}
    context = views.crosscheck_context(raw.get("crosscheck"))
    counts = raw.get("instructions") if isinstance(raw.get("instructions"), dict) else {}
    sitting = raw.get("machine") if isinstance(raw.get("machine"), dict) else {}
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
        "compiler": latency.get("compiler") or context.get("compiler") or counts.get("compiler"),
        "cpu": sitting.get("cpu"),
        # The processors the sitting was given, and whether the latency view
        # was pinned with the other views (older sittings do not say).
        "allowed_processors": sitting.get("allowed") if isinstance(
            sitting.get("allowed"), list) else None,
        "latency_pinned": sitting.get("latency_pinned") if isinstance(
            sitting.get("latency_pinned"), bool) else None,
        "latency_processors": processors_of(latency) if latency_lines else None,
        # How many processes' runs the latency view judged together (none
        # where it is one run of its own).
        "latency_processes": latency.get("processes") if isinstance(
            latency.get("processes"), int) and latency.get("processes") > 1 and latency_lines
        else None,
        # Without a sitting's own record, the day the cross-check ran.
        "date": sitting.get("date") or context.get("date"),
        "load_before": sitting.get("load_before"),
        "load_after": sitting.get("load_after"),
        "calibration": calibration_of(latency),
        # Out of bounds as the latency view judged it, and why, in words and
        # numbers; the pages say it.
        "calibration_off": latency.get("calibration_off") is True,
        "calibration_problems": [problem for problem in latency.get("calibration_problems") or []
                                 if isinstance(problem, dict)],
        "calibration_fit": latency.get("calibration_fit") if isinstance(
            latency.get("calibration_fit"), dict) else None,
        # Which processor it is, as CPUID gives it: reports of two machines
        # are not compared by mistake.
        **{fact: latency.get(fact) for fact in ("vendor", "family", "model", "stepping")},
        # What else ran on the latency view's processors, and whether it ran
        # at the high priority it asks for.
        "latency_others_share": number(sitting.get("latency_others_share")),
        "latency_priority_raised": latency.get("priority_raised"),
        "loaded": is_loaded(number(sitting.get("latency_others_share"))),
    }


def processors_of(latency):
    """The processors the latency view's rounds took in turn, or None where
    it does not say."""
    processors = latency.get("processors")
    if not isinstance(processors, list) or not all(
            isinstance(p, int) and not isinstance(p, bool) for p in processors):
        return None
    return processors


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
             "cycles": number(chain.get("cycles")),
             "reads": views.reading_word(chain.get("reads"))}
            for chain in chains if isinstance(chain, dict) and chain.get("instruction")]


def load_rose(sitting):
    """Whether the host became busier during the sitting (1-minute load)."""
    before, after = sitting.get("load_before"), sitting.get("load_after")
    if not before or not after:
        return False
    return number(after[0]) is not None and number(before[0]) is not None and \
        after[0] - before[0] > LOAD_ROSE


def report_lines(kernels, timed):
    """The lines of the report: every kernel of the table at every count the
    program's views timed (the latency view's counts, then any more of the
    program's own lines), each kernel's counts in the order they came."""
    counts = []
    for view in timed:
        for _, n in view:
            if n not in counts:
                counts.append(n)
    return [(kernel["name"], kernel["label"], n) for kernel in kernels for n in counts]


def comparisons_source(report):
    """Where the routines' comparison comes from, as the page and the
    drawing say it."""
    processes = report["machine"].get("latency_processes")
    return f"the latency view's {processes} processes" if processes else \
        "the latency view's paired batches"


def comparisons_of(raw):
    latency = raw.get("latency") if isinstance(raw.get("latency"), dict) else {}
    return [{"n": c.get("n"), "lower": c.get("lower"), "faster": c.get("faster"),
             "ratio": c.get("ratio"),
             "ci95": c.get("ci95"), "kernels": c.get("kernels"), "in": c.get("in", "ticks")}
            for c in latency.get("comparisons", []) if isinstance(c, dict)]


def growth(kernels, calls, counts):
    """Per kernel, how a call grows with n (n > 0): the cross-check's
    [n, median, min, max] over its repetitions, and the instructions."""
    return {
        "amortised": {k["name"]: [[n, statistics.median(v), min(v), max(v)]
                                  for (name, n), v in sorted(calls.items())
                                  if name == k["name"] and n > 0] for k in kernels},
        "instructions": {k["name"]: [[n, value] for (name, n), value in sorted(counts.items())
                                     if name == k["name"] and n > 0] for k in kernels},
    }


def placement_beyond_interval(lines):
    """The lines whose kernel's copies at other places in memory read further
    apart than the line's interval is wide: a build that only moves the code
    may read that far apart. Each as its kernel, count and spread."""
    found = []
    for line in lines:
        latency = line["latency"] or {}
        spread, cycles, interval = (latency.get("placement_spread"), number(latency.get("cycles")),
                                    latency.get("ci95_cycles"))
        if spread is None or cycles is None or not isinstance(interval, list) or \
                any(number(v) is None for v in interval):
            continue
        if spread * cycles > interval[1] - interval[0]:
            found.append({"kernel": line["kernel"], "n": line["n"], "spread": spread})
    return found


def trust(lines, machine, rose):
    """Which views held in this sitting and why not: the latency view, where
    every line is stable and every chain of known cost read right; the
    amortised, where the repetitions lie close and the load held; the
    instruction counts, exact. None for a view that did not run."""
    def where(test):
        return [f"{line['kernel']} at {line['n']}" for line in lines if test(line)]
    latency = amortised_trust = instructions = None
    if any(line["latency"] for line in lines):
        unstable = where(lambda line: line["latency"] and line["latency"].get("unstable"))
        off = machine.get("calibration_off") is True
        loaded = machine["latency_others_share"] if machine["loaded"] else None
        latency = {"held": not unstable and not off and loaded is None, "unstable": unstable,
                   "calibration_out_of_bounds": off, "loaded_share": loaded,
                   "placement_beyond_interval": placement_beyond_interval(lines)}
    if any(line["amortised"] for line in lines):
        wide = where(lambda line: line["amortised"] and line["amortised"]["wide"])
        amortised_trust = {"held": not wide and not rose, "load_rose": rose, "wide": wide,
                           "wide_factor": AMORTISED_WIDE_FACTOR}
    if any(line["instructions"] is not None for line in lines):
        instructions = {"held": True}
    return {"latency": latency, "amortised": amortised_trust, "instructions": instructions,
            "machine": machine_trust(machine)}


def machine_trust(machine):
    """What the machine's facts say of its figures: whether CPUID leaves the
    machine (None where no sample was measured), whether the counter's step
    is coarse, and by how much another thread on the core slowed the
    additions against the multiplications (None where it did not)."""
    cpuid = machine.get("cpuid_sample_median_ticks")
    step = machine.get("counter_step_ticks")
    rates = machine.get("cycles_per_tick_by_chain") or {}
    add, imul = rates.get("add"), rates.get("imul")
    slowed = imul / add - 1 if add and imul else None
    return {"cpuid_intercepted": None if cpuid is None else cpuid > CPUID_INTERCEPTED_TICKS,
            "counter_step_coarse": step is not None and step > COARSE_COUNTER_STEP_TICKS,
            "shared_core_slowdown": round(slowed, 4) if slowed is not None and
            slowed > SHARED_CORE_SLOWDOWN else None}


def build(raw, where, version, advice=lambda view: None):
    """The model of the sitting whose raw outputs are `raw` (view -> its
    JSON), read from the files `where` names; advice(view) says why a view
    is missing and what to do here, when the model is made."""
    kernels = views.kernel_table(raw, where)
    program = views.program_lines(raw["program"], where["program"], kernels) \
        if "program" in raw else {}
    latency = views.latency_lines(raw["latency"], where["latency"], kernels) \
        if "latency" in raw else {}
    calls = views.crosscheck_calls(raw["crosscheck"], where["crosscheck"], kernels) \
        if "crosscheck" in raw else {}
    counts = views.instruction_counts(raw["instructions"], where["instructions"], kernels) \
        if "instructions" in raw else {}
    by_call = amortised(calls)
    sitting = raw.get("machine") if isinstance(raw.get("machine"), dict) else {}
    rose = load_rose(sitting)
    lines = [{"kernel": kernel, "label": label, "n": n, "program": program.get((kernel, n)),
              "latency": latency.get((kernel, n)), "amortised": by_call.get((kernel, n)),
              "instructions": counts.get((kernel, n))}
             for kernel, label, n in report_lines(kernels, (latency, program))]
    machine = machine_facts(raw, latency)
    trusted = trust(lines, machine, rose)
    for line in lines:
        if line["amortised"]:
            line["amortised"]["unstable"] = bool(line["amortised"].pop("wide") or rose)
    return {
        "format": REPORT_FORMAT,
        "sumbench_version": version,
        # The confidence every interval of the report holds at: the latency
        # view's, which the scripts read and never set.
        "confidence": views.confidence_of(raw["latency"]) if latency else None,
        "quick": bool(sitting.get("quick")),
        # What the latency view's figures are of; figures of one state compare.
        "state": views.latency_state(raw["latency"]) if latency else None,
        "load_rose": rose,
        "machine": machine,
        "lines": lines,
        "comparisons": comparisons_of(raw),
        "missing": {view: None if OPTIONAL_VIEWS[view] in raw else advice(view)
                    for view in OPTIONAL_VIEWS},
        "kernels": [{"name": k["name"], "label": k["label"]} for k in kernels],
        "trust": trusted,
        "growth": growth(kernels, calls, counts),
    }
