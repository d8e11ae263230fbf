"""report.md, drawn from the model of a sitting and from nothing else: the
machine, one call of each routine in four views, which routine is faster,
and what to trust here."""
from sumbench.figures import (figure_text, interval_digits, interval_text, interval_words,
                              signed_text)
from sumbench.model import comparisons_source
from sumbench.rules import AMORTISED_WIDE_FACTOR
from sumbench.views import OPTIONAL_VIEWS, number, state_text



def ticks(value, digits=1):
    return figure_text(value, digits)


def whole(value):
    value = number(value)
    return "n/a" if value is None else f"{value:,.0f}"


def program_cell(view):
    if not view:
        return "not measured"
    return (f"{whole(view['median_ticks'])}, {whole(view['min_ticks'])} … "
            f"{whole(view['max_ticks'])}, sd {whole(view['sd_ticks'])}")


def interval_cell(value, interval):
    cell = interval_text(value, interval)
    return "not measured" if cell == "n/a" else cell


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


# How the page names each view a sitting may lack (views.OPTIONAL_VIEWS).
OPTIONAL_VIEW_NAMES = {"amortised": "the amortised view (Google Benchmark's cross-check)",
                       "instructions": "the instruction counts (Valgrind)"}


def missing_notes(report):
    """One line for each view that is not in the report: why, and what to do."""
    return [f"- Not in this report: {OPTIONAL_VIEW_NAMES[view]}: {report['missing'][view]}."
            for view in OPTIONAL_VIEWS if report["missing"].get(view)]


def what_to_trust(report):
    """A few points chosen from the measured facts, one sentence or two each."""
    machine, lines = report["machine"], report["lines"]
    judged = report["trust"]["machine"]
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
    if judged["cpuid_intercepted"]:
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
    if judged["counter_step_coarse"]:
        said.append(f"The counter moves in steps of {ticks(machine['counter_step_ticks'], 2)} "
                    "ticks: no single reading "
                    "resolves less, and the latency view's figures below a step come from "
                    "averaging many samples at every phase of the step.")
    said += calibration_sentences(machine, judged["shared_core_slowdown"])
    if machine.get("latency_priority_raised") is False:
        said.append("The latency view ran at the priority it was given: the system refused it "
                    "the high one (root, or CAP_SYS_NICE, may raise it), so other programs "
                    "share its processors on equal terms.")
    said += levels_sentences(lines, machine.get("latency_processes"))
    said += placement_sentences(report)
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


def levels_sentences(lines, processes=None):
    """Where a line's batches in the latency view, or its processes, fell
    into two levels."""
    split = []
    for line in lines:
        levels = (line["latency"] or {}).get("levels") or []
        if len(levels) == 2 and all(number(level.get("cycles")) is not None for level in levels):
            split.append(f"{line['kernel']} at {line['n']} " + " and ".join(
                f"{ticks(level['cycles'])} cycles ({100 * level['share']:.0f}%)" for level in levels))
    if not split:
        return []
    if processes:
        where = (f"Processes at two levels in the latency view ({'; '.join(split)}): each of "
                 f"its {processes} processes, its code and data at addresses of its own, "
                 "landed these lines at one level or the other (the branches predicted well or "
                 "not)")
    else:
        where = (f"Batches at two levels in the latency view ({'; '.join(split)}): the branches "
                 "predicted well or not, a batch at a time")
    return [f"{where}; the figure is their mean and its interval spans them. Another sitting "
            "may land in other shares: compare builds in one sitting (sumbench-report --ab)."]


# What a chain of known cost read, as a page says it (and the view's table).
READING_SENTENCES = {"as_expected": "as expected", "below": "below its cycles",
                     "above": "well above its cycles", "hidden": "hidden under the call's floor",
                     "no_estimate": "no estimate"}


def problem_text(problem):
    """What put the calibration out of bounds, as the latency view's table
    says it of its own run."""
    kind = problem.get("kind")
    chain = f"{problem.get('instruction')} x{problem.get('count')}"
    if kind == "slope":
        return (f"the chains' fit has a slope of {problem['slope']:.3f}, more than "
                f"{100 * problem['tolerance']:.0f}% from 1")
    if kind == "residual":
        return (f"{chain} read {problem['residual_cycles']:+.2f} cycles from the chains' fit "
                f"(tolerance {problem['tolerance_cycles']:.2f})")
    if problem.get("reads") == "no_estimate" or number(problem.get("cycles")) is None:
        return f"{chain} gave no estimate"
    return (f"{chain} read {problem['cycles']:.1f} cycles for {problem['expected_cycles']:.0f} "
            f"({READING_SENTENCES.get(problem.get('reads'), 'no estimate')})")


def calibration_sentences(machine, shared_core_slowdown):
    measured = [c for c in machine.get("calibration") or [] if c.get("cycles") is not None]
    chains = [c for c in measured if c.get("reads") != "hidden"]
    if not chains:
        return []
    instructions = sorted({c["instruction"] for c in chains})
    named = " and ".join(instructions) if len(instructions) < 3 else \
        f"{', '.join(instructions[:-1])} and {instructions[-1]}"
    low = min(c["expected_cycles"] for c in chains)
    high = max(c["expected_cycles"] for c in chains)
    excess = [c["cycles"] - c["expected_cycles"] for c in chains]
    said = (f"The latency view timed chains of known cost ({named}, "
            f"{low:.0f} to {high:.0f} cycles), called like the kernels: they read from "
            f"{signed_text(min(excess))} to {signed_text(max(excess))} cycles against their own.")
    fit = machine.get("calibration_fit")
    if isinstance(fit, dict) and number(fit.get("slope")) is not None:
        said += (f" Fitted against their cost they read {fit['slope']:.3f} cycles a cycle, "
                 f"the furthest {signed_text(fit['largest_residual_cycles'])} cycles from the others' "
                 "fit.")
    if machine.get("calibration_off"):
        said += (f" Out of bounds: {'; '.join(problem_text(p) for p in machine.get('calibration_problems') or [])}: "
                 "the latency view's figures here may be off by as much.")
    hidden = [c for c in measured if c.get("reads") == "hidden"]
    floor = [f"A chain of {c['count']} {c['instruction']} instructions "
             f"({c['expected_cycles']:.0f} cycles of work) read {ticks(c['cycles'])} cycles, as a call with little work does: work under "
             "a call's floor hides behind the call's own, so single-call figures do not add "
             "(the cost of two calls is not the sum of theirs)." for c in hidden]
    return [said] + floor + shared_core_sentences(machine, shared_core_slowdown)


def placement_sentences(report):
    """Where the kernels' copies at other places in memory read further apart
    than a line's interval, as the model judged it."""
    latency = report["trust"].get("latency") or {}
    beyond = latency.get("placement_beyond_interval")
    if not beyond:
        return []
    lines = ", ".join(f"{line['kernel']} at {line['n']} {100 * line['spread']:.1f}%"
                      for line in beyond)
    return [f"Where the code sits moves these lines by more than their interval: each "
            f"latency figure is the mean over copies of its kernel at every byte of a cache "
            f"line, and the copies read up to this much apart ({lines}). A build that only "
            "moves the code may read as far apart; the A/B sitting compares both builds over "
            "the same placements."]


def shared_core_sentences(machine, slowdown):
    """What the rate chains say of another thread on the core: additions
    slowed against multiplications, as the model judged it."""
    if slowdown is None:
        return []
    rates = machine["cycles_per_tick_by_chain"]
    add, imul = rates["add"], rates["imul"]
    return [f"Another thread shared this core while the latency view ran: its chain of "
            f"additions took {100 * slowdown:.1f}% longer than its chain of "
            f"multiplications allows (cycles per tick {add:.3f} by the additions, {imul:.3f} by "
            "the multiplications; the view takes the higher). Integer work such as the "
            "kernels' takes up to that much longer meanwhile, and its figures move by as much "
            "between runs and sittings."]


def latency_not_held(report):
    """Why the latency view did not hold in this sitting, or None where it
    held or did not run."""
    latency = report["trust"].get("latency")
    if not latency or latency["held"]:
        return None
    why = [f"{', '.join(latency['unstable'])} unstable"] if latency["unstable"] else []
    why += ["a chain of known cost out of bounds"] if latency[
        "calibration_out_of_bounds"] else []
    why += [f"loaded: other programs took {100 * latency['loaded_share']:.1f}% of its "
            "processors"] if latency.get("loaded_share") is not None else []
    return "; ".join(why)


def views_that_held(report):
    """Which views held in this sitting, and which did not, and why."""
    trust = report["trust"]
    held, not_held = [], []
    latency = trust.get("latency")
    if latency and latency["held"]:
        held.append("the latency view (every line stable, every chain of known cost read "
                    "right)")
    elif latency:
        not_held.append(f"the latency view ({latency_not_held(report)})")
    amortised = trust.get("amortised")
    if amortised and amortised["load_rose"]:
        not_held.append("the amortised view (the load average rose during the sitting)")
    elif amortised and amortised["wide"]:
        not_held.append(f"the amortised view ({', '.join(amortised['wide'])}: repetitions more "
                        f"than {amortised['wide_factor']:g} times apart)")
    elif amortised:
        held.append(f"the amortised view (repetitions within {amortised['wide_factor']:g} "
                    "times of each other)")
    if trust.get("instructions"):
        held.append("the instruction counts (exact)")
    said = [f"Held in this sitting: {', '.join(held) if held else 'no view'}."]
    if not_held:
        said.append(f"Did not hold: {', '.join(not_held)}.")
    return said


def comparison_sentences(report):
    sentences = []
    for comparison in report["comparisons"]:
        lower = comparison.get("lower")
        if lower is None or number(comparison.get("ratio")) is None or \
                not isinstance(comparison.get("ci95"), list):
            continue
        kernels = comparison.get("kernels") or []
        higher = next((k for k in kernels if k != lower), "the other")
        ratio, interval = comparison["ratio"], comparison["ci95"]
        places = interval_digits(ratio, interval, 2, reference=1)
        low, high = (figure_text(bound, places) for bound in interval)
        unit = "in core cycles" if comparison.get("in") == "cycles" else "in ticks"
        # Faster only where the view's interval says so.
        told = (f"{lower} is {figure_text(ratio, places)}x faster than {higher}"
                if comparison.get("faster") == lower else
                f"neither {kernels[0]} nor {kernels[1]} is faster: {higher} takes "
                f"{figure_text(ratio, places)}x {lower}'s" if len(kernels) == 2 else None)
        if told is None:
            continue
        sentences.append(f"- n = {comparison['n']}: {told} {unit} "
                         f"({interval_words(report.get('confidence'))} {low}–{high}), from "
                         f"{comparisons_source(report)}.")
    return sentences


def wide_factor(report):
    """The factor by which the model judged the amortised view, where it
    did; the rule's, where the sitting had no amortised view."""
    amortised = report["trust"].get("amortised") or {}
    return amortised.get("wide_factor", AMORTISED_WIDE_FACTOR)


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
        ("pinned to CPU", pinned_text(machine)),
        ("compiler", machine.get("compiler") or "n/a"),
        ("sumbench", report["sumbench_version"]),
    ]
    if machine.get("latency_processors") is not None:
        rounds = processor_ranges(machine["latency_processors"])
        if not machine["latency_processors"] and machine.get("allowed_processors"):
            rounds += f", among {processor_ranges(machine['allowed_processors'], '')}"
        facts.insert(-2, ("the latency view's rounds on", rounds))
    if report.get("state"):
        one_after_another = ", one after another" if report["state"]["processes"] > 1 else ""
        facts.insert(-2, ("the latency view's figures are",
                          state_text(report["state"]) + one_after_another))
    out += [f"| {name} | {value} |" for name, value in facts]
    runs = next((line["program"]["runs"] for line in report["lines"] if line["program"]), 0)
    repetitions = next((line["amortised"]["repetitions"] for line in report["lines"]
                        if line["amortised"]), 0)
    program_header = (f"program ({runs} {'run' if runs == 1 else 'runs'}), ticks: median, "
                      "min … max, sd" if runs else "program, ticks")
    amortised_header = (f"amortised ({repetitions} repetitions), ticks per call: median, "
                        "min … max" if repetitions else "amortised, ticks per call")
    out += ["", "## One call of each routine, four views", "",
            f"| line | latency view: core cycles ({interval_words(report.get('confidence'))}) | "
            f"latency view: ticks ({interval_words(report.get('confidence'))}) | "
            f"{program_header} | {amortised_header} | instructions per call |",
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
            f"{wide_factor(report):g} times apart or the load rose during the sitting); the "
            "instructions are exact.", ""]
    notes = missing_notes(report)
    if notes:
        out += notes + [""]
    sentences = comparison_sentences(report)
    if sentences:
        out += ["## Which is faster", ""] + sentences + [""]
        if latency_not_held(report):
            out += [f"The latency view did not hold in this sitting "
                    f"({latency_not_held(report)}): these figures are not to be trusted.", ""]
    out += ["## What to trust here", ""] + [f"- {point}" for point in what_to_trust(report)]
    out += [""]
    return "\n".join(out)


def pinned_text(machine):
    """The processor the sitting's views were pinned to, and which views."""
    if machine.get("cpu") is None:
        return "n/a"
    views = {True: " (every view)", False: " (every view but the latency view)"}
    return f"{machine['cpu']}{views.get(machine.get('latency_pinned'), '')}"


def processor_ranges(processors, in_turn=" in turn"):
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
    return f"CPU {text}" if len(processors) == 1 else f"CPUs {text}{in_turn}"
