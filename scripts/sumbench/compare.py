"""Reports of earlier sittings compared line by line in core cycles, for
history: the old and new cycles with their intervals, the ratio new/old with
its 95% interval, and a verdict, faster, slower or same. Each side may be
several sittings; the spread of a line from one sitting to the next is then
measured from them, else taken as measured in docs/measuring.md. Lines that
cannot be compared are named, never dropped; reports of other processors
are refused unless asked."""
import datetime
import json
import math
import os
import statistics

from sumbench import comparison as engine
from sumbench import contract
from sumbench import intervals
from sumbench.errors import Failure
from sumbench.rules import (COUNTER_RATE_TOLERANCE, HOST_SPREAD,
                            SPREAD_BY_MINUTES_APART, spread_between)
from sumbench.views import number, same_state, state_identity, state_text

# The layout of the JSON of a comparison: a reader that knows this number
# knows every field.
COMPARISON_FORMAT = 2
# How a report names the time it was made.
DATE_FORMAT = "%Y-%m-%d %H:%M UTC"
# The facts that tell one processor from another.
PROCESSOR_FACTS = ("processor", "vendor", "family", "model", "stepping")


def read_report(folder):
    """A report folder's report.json."""
    path = os.path.join(folder, "report.json")
    try:
        with open(path, encoding="utf-8") as source:
            report = json.load(source)
    except OSError as error:
        raise Failure(f"{folder}: not a report ({path}: {error.strerror})") from None
    except ValueError as error:
        raise Failure(f"{folder}: not a report ({path}: not JSON: {error})") from None
    contract.check(report, "report", path)
    if not isinstance(report, dict) or not isinstance(report.get("lines"), list):
        raise Failure(f"{folder}: not a report (report.json has no lines)")
    return report


def latency_cycles_of(folder, report):
    """(kernel, n) -> the latency view's cycles and interval, or why a line
    has none: {"reason": a word, ...}."""
    found = {}
    machine = report.get("machine") if isinstance(report.get("machine"), dict) else {}
    loaded = machine.get("latency_others_share") if machine.get("loaded") is True else None
    for line in report["lines"]:
        if not isinstance(line, dict):
            continue
        latency = line.get("latency")
        key = (line.get("kernel"), line.get("n"))
        if loaded is not None and isinstance(latency, dict):
            found[key] = {"reason": "loaded", "others_share": number(loaded)}
            continue
        if not isinstance(latency, dict):
            found[key] = {"reason": "not_measured"}
            continue
        cycles, interval = number(latency.get("cycles")), latency.get("ci95_cycles")
        if cycles is None or cycles <= 0 or not isinstance(interval, list) or \
                len(interval) != 2 or any(number(v) is None for v in interval):
            found[key] = {"reason": "no_cycles"}
            continue
        found[key] = {"cycles": cycles, "ci95_cycles": [float(v) for v in interval]}
    if not any("cycles" in v for v in found.values()) and loaded is None:
        raise Failure(f"{folder}: not a report with the latency view in core cycles "
                      "(from a version before them?)")
    return found


def machine_of(report):
    machine = report.get("machine") if isinstance(report.get("machine"), dict) else {}
    return {fact: machine.get(fact) for fact in PROCESSOR_FACTS + ("counter_hz",)}


def other_machine(first, other):
    """What tells `other`'s processor from `first`'s, or None."""
    for fact in PROCESSOR_FACTS:
        if first[fact] is not None and other[fact] is not None and first[fact] != other[fact]:
            return f"{fact} {first[fact]} against {other[fact]}"
    rates = [number(m["counter_hz"]) for m in (first, other)]
    if all(rates) and abs(rates[1] / rates[0] - 1) > COUNTER_RATE_TOLERANCE:
        return f"counter rate {rates[0] / 1e9:.3f} GHz against {rates[1] / 1e9:.3f} GHz"
    return None


def z_two_sided(confidence, lines=1):
    """The normal quantile of a two-sided interval at `confidence`, held by
    `lines` intervals together."""
    return statistics.NormalDist().inv_cdf(intervals.two_sided(confidence, lines))


def relative_error(figure, confidence):
    """A figure's standard error over its value, from its interval at
    `confidence`."""
    low, high = figure["ci95_cycles"]
    return (high - low) / 2 / z_two_sided(confidence) / figure["cycles"]


def between_sittings(sides, confidence):
    """The spread of a line's log cycles from one sitting to the next beyond
    each sitting's own error, pooled over the sides with two sittings or
    more; None where no side has two."""
    squares, degrees = 0.0, 0
    for figures in sides:
        if len(figures) < 2:
            continue
        logs = [math.log(f["cycles"]) for f in figures]
        squares += statistics.variance(logs) * (len(logs) - 1)
        degrees += len(logs) - 1
        squares -= sum(relative_error(f, confidence) ** 2 for f in figures) * \
            (len(logs) - 1) / len(logs)
    return math.sqrt(max(0.0, squares / degrees)) if degrees else None


def side_of(figures, spread, confidence):
    """A side's cycles (geometric mean of its sittings), the variance of its
    log, and its interval at `confidence`."""
    logs = [math.log(f["cycles"]) for f in figures]
    mean = statistics.fmean(logs)
    within = statistics.fmean([relative_error(f, confidence) ** 2 for f in figures])
    variance = (within + spread ** 2) / len(figures)
    if len(figures) == 1:
        return figures[0], variance
    half = z_two_sided(confidence) * math.sqrt(variance)
    return {"cycles": round(math.exp(mean), 3),
            "ci95_cycles": [round(math.exp(mean - half), 3), round(math.exp(mean + half), 3)]}, \
        variance


def sitting_time(report):
    """When a report's sitting was made, or None where it does not say."""
    machine = report.get("machine") if isinstance(report.get("machine"), dict) else {}
    try:
        return datetime.datetime.strptime(machine.get("date"), DATE_FORMAT)
    except (TypeError, ValueError):
        return None


def minutes_apart(reports, old_dirs, new_dirs):
    """The most minutes between a sitting of one side and one of the other,
    or None where a report does not say when it was made."""
    times = {folder: sitting_time(reports[folder]) for folder in old_dirs + new_dirs}
    if any(time is None for time in times.values()):
        return None
    return max(abs((times[new] - times[old]).total_seconds()) / 60
               for old in old_dirs for new in new_dirs)


def compared(kernel, n, old, new, apart, lines_total, confidence):
    """One line from its sittings on each side: the ratio new / old of their
    geometric means, its interval at `confidence` from each sitting's own interval and
    the spread between sittings (measured from them where a side has
    several, else `apart`: the spread for their time apart and how it is
    known), holding for `lines_total` lines together, and the verdict."""
    measured = between_sittings((old, new), confidence)
    spread, basis = apart if measured is None else (measured, "sittings")
    old_side, old_variance = side_of(old, spread, confidence)
    new_side, new_variance = side_of(new, spread, confidence)
    log_ratio = statistics.fmean(math.log(f["cycles"]) for f in new) - \
        statistics.fmean(math.log(f["cycles"]) for f in old)
    # The ratios' intervals hold for every line compared together, as the
    # A/B sitting's do: a gate reads them all, and "same on every line" is
    # then what the confidence says of one sitting against another.
    together = z_two_sided(confidence, lines_total)
    half = together * math.sqrt(old_variance + new_variance)
    ratio, low, high = math.exp(log_ratio), math.exp(log_ratio - half), math.exp(log_ratio + half)
    return {**engine.told(kernel, n, old_side, new_side, ratio, [low, high]),
            "spread_between_sittings": round(spread, 4),
            "spread_measured": measured is not None, "spread_basis": basis}


def held_at(reports):
    """The confidence the reports' intervals hold at, which every interval
    of the comparison holds at too: the same for all of them."""
    said = {folder: number(report.get("confidence")) for folder, report in reports.items()}
    if len(set(said.values())) > 1 or None in said.values():
        raise Failure("the reports' intervals hold at different confidences: " + ", ".join(
            f"{folder} {'none said' if value is None else f'{value:g}'}"
            for folder, value in said.items()))
    return next(iter(said.values()))


def compare_reports(old_dirs, new_dirs, any_machine=False):
    """Every line of the sittings on both sides, compared where it can be."""
    reports = {folder: read_report(folder) for folder in old_dirs + new_dirs}
    first = machine_of(reports[old_dirs[0]])
    for folder in old_dirs + new_dirs:
        why = other_machine(first, machine_of(reports[folder]))
        if why and not any_machine:
            raise Failure(f"{folder}: another processor than {old_dirs[0]}'s ({why}); "
                          "--any-machine compares them all the same")
    same_machine = not any(other_machine(first, machine_of(reports[folder]))
                           for folder in old_dirs + new_dirs)
    apart = minutes_apart(reports, old_dirs, new_dirs)
    spread = spread_between(apart, same_machine)
    cycles = {folder: latency_cycles_of(folder, reports[folder]) for folder in reports}
    # Warm figures compare whatever the schedule; an earlier version's
    # followed it (a quick and a full report of one build read 13% apart).
    state = reports[old_dirs[0]].get("state")
    for folder in old_dirs + new_dirs:
        other = reports[folder].get("state")
        if not same_state(other, state):
            raise Failure(f"{folder}: its figures are of another state than {old_dirs[0]}'s: "
                          f"they are {state_text(other)}, and {old_dirs[0]}'s are "
                          f"{state_text(state)}; compare sittings taken the same way")
    keys = []
    for folder in old_dirs + new_dirs:
        keys += [key for key in cycles[folder] if key not in keys]
    lines, not_compared = [], []
    sides_of = {}
    for key in keys:
        sides = [[cycles[folder].get(key, {"reason": "absent"}) for folder in dirs]
                 for dirs in (old_dirs, new_dirs)]
        reasons = [(folder, value) for folder, value in
                   zip(old_dirs + new_dirs, sides[0] + sides[1]) if "reason" in value]
        if reasons:
            folder, why = reasons[0]
            not_compared.append({"kernel": key[0], "n": key[1], "folder": folder, **why})
            continue
        sides_of[key] = sides
    confidence = held_at(reports)
    lines = [compared(*key, *sides, spread, len(sides_of), confidence)
             for key, sides in sides_of.items()]
    if not lines and not not_compared:
        raise Failure(f"{' '.join(old_dirs)} and {' '.join(new_dirs)} share no line")
    return {"format": COMPARISON_FORMAT, "confidence": confidence,
            "sittings": {"old": len(old_dirs), "new": len(new_dirs)},
            "minutes_apart": None if apart is None else round(apart),
            "same_machine": same_machine,
            "state": state_identity(state), "lines": lines, "not_compared": not_compared}


def verdicts(comparison):
    """Every line's verdict, None for each line not compared."""
    return [line["verdict"] for line in comparison["lines"]] + \
        [None] * len(comparison["not_compared"])


SAME_MEANS = "no change beyond what the sittings' intervals and the spread between sittings allow"


def reason_text(line):
    """Why a line was not compared, as the page says it."""
    if line["reason"] == "loaded":
        return (f"a loaded sitting (other programs took {100 * line['others_share']:.1f}% of "
                "the latency view's processors)")
    return {"absent": "no such line", "not_measured": "not measured by the latency view",
            "no_cycles": "no core cycles with an interval"}[line["reason"]]


def untold(comparison):
    return [(line["kernel"], line["n"], f"not compared: {line['folder']}: {reason_text(line)}")
            for line in comparison["not_compared"]]


def spread_words(comparison):
    """Where the spread between sittings comes from, as the page says it."""
    reach = SPREAD_BY_MINUTES_APART[-1][0]
    apart = comparison["minutes_apart"]
    distance = "at an unknown time apart" if apart is None else f"{apart:.0f} minutes apart"
    bases = {line["spread_basis"] for line in comparison["lines"]}
    words = []
    if "sittings" in bases:
        words.append("measured from the sittings where a side has two or more")
    if "time_apart" in bases:
        words.append(f"as measured between sittings of one build on one machine {distance} "
                     f"(docs/measuring.md: it grows with the time apart, measured up to "
                     f"{reach} minutes)")
    if "assumed" in bases:
        why = ("the sittings are of other machines" if not comparison["same_machine"] else
               "the reports do not say when they were made" if apart is None else
               f"the sittings lie {distance}, further than the {reach} minutes measured")
        words.append(f"assumed at {100 * HOST_SPREAD:.1f}% of a line, since {why}: the "
                     "verdict assumes the host moved the figures no more than that")
    return "The spread between sittings is " + "; ".join(words) + "; with one sitting a " \
        "side it counts for each."


def comparison_markdown(old_dirs, new_dirs, comparison):
    def spread_of(line):
        kind = {"sittings": "measured", "time_apart": "for the time apart"}.get(
            line["spread_basis"], "assumed")
        return f"{100 * line['spread_between_sittings']:.1f}% ({kind})"
    out = [engine.title("comparison", " ".join(old_dirs), " ".join(new_dirs)), "",
           f"Every sitting's latency figures are {state_text(comparison['state'])}.", ""]
    out += engine.table(comparison["lines"], "new / old (interval of all lines together)",
                        comparison["confidence"], [("spread between sittings", spread_of)],
                        untold(comparison))
    out += ["", spread_words(comparison), "",
            engine.last_line(comparison["lines"], SAME_MEANS, untold(comparison)), ""]
    return "\n".join(out)
