"""The report's latency view as several processes, one after another, merged
into one view's JSON. Each process gets its code, stack and heap at
addresses of its own, and at n = 99 a process lands a line at a level of its
own (the branches it predicts well or not): one process would let one layout
decide a sitting's figures. Each line's figure is the mean over the
processes, its interval Student's over them; the chains of known cost are
read from their merged cycles, against the bounds the view reads its own
against."""
import math
import statistics

from sumbench import intervals
from sumbench.errors import Failure
from sumbench.rules import CONFIDENCE
from sumbench.views import CHAIN_READINGS, level_rule, number, reading_word, view_rules



def merged_placements(lines):
    """Each placement's cycles over the processes (the mean, Student's
    interval over them; one process keeps its own), by offset, and their
    spread: the largest over the smallest, less 1."""
    by_offset = {}
    for each in lines:
        for placed in each["placements"]:
            if isinstance(placed, dict) and isinstance(placed.get("offset"), int):
                by_offset.setdefault(placed["offset"], []).append(placed)
    merged = []
    for offset, placed in sorted(by_offset.items()):
        cycles = [number(one.get("cycles")) for one in placed]
        if len(placed) != len(lines) or any(value is None for value in cycles):
            merged.append({"offset": offset, "cycles": None, "ci95_cycles": None})
            continue
        mean, interval = intervals.rounded_mean_interval(cycles, CONFIDENCE)
        merged.append({"offset": offset, "cycles": mean,
                       "ci95_cycles": interval if len(placed) > 1 else placed[0].get("ci95_cycles")})
    read = [one["cycles"] for one in merged if one["cycles"] is not None and one["cycles"] > 0]
    return merged, round(max(read) / min(read) - 1, 4) if len(read) > 1 else 0.0


def merged_line(lines, rule):
    """One line (a kernel's or a chain's) from each process's; the levels
    among the processes by the levels `rule` (none where it is None)."""
    line = dict(lines[0])
    cycles = [number(each.get("cycles")) for each in lines]
    ticks = [number(each.get("mean_difference_ticks")) for each in lines]
    if all(value is not None for value in ticks):
        line["mean_difference_ticks"], line["ci95_ticks"] = intervals.rounded_mean_interval(
            ticks, CONFIDENCE)
    if all(value is not None for value in cycles):
        line["cycles"], interval = intervals.rounded_mean_interval(cycles, CONFIDENCE)
        # One process keeps its own interval, from its batches.
        if interval is not None or len(lines) > 1:
            line["ci95_cycles"] = interval
    for field in ("samples", "batches", "skipped_batches"):
        if all(isinstance(each.get(field), int) for each in lines):
            line[field] = sum(each[field] for each in lines)
    if all(number(each.get("min_difference_ticks")) is not None for each in lines):
        line["min_difference_ticks"] = min(each["min_difference_ticks"] for each in lines)
    for field in ("batch_p10_ticks", "batch_p90_ticks"):
        if all(number(each.get(field)) is not None for each in lines):
            line[field] = round(statistics.fmean(each[field] for each in lines), 3)
    line["unstable"] = any(bool(each.get("unstable")) for each in lines)
    if all(isinstance(each.get("placements"), list) for each in lines):
        line["placements"], line["placement_spread"] = merged_placements(lines)
    line["process_cycles"] = cycles
    line["process_ticks"] = ticks
    # Levels among the processes, each at one; where they hold one level,
    # the levels of any process's batches are not the sitting's.
    line.pop("levels", None)
    if rule and all(value is not None for value in cycles):
        found = intervals.levels(cycles, rule)
        if len(found) == 2:
            line["levels"] = [{"cycles": round(level["cycles"], 3),
                               "share": round(level["share"], 3)} for level in found]
    return line


def tolerance(chain, bounds):
    """A chain's tolerance, as the latency view sets its own chains': the
    larger of a floor and a multiple of half its interval."""
    interval = chain.get("ci95_cycles")
    half = (interval[1] - interval[0]) / 2 if isinstance(interval, list) and len(interval) == 2 \
        and all(number(v) is not None for v in interval) else 0.0
    return max(bounds["tolerance_cycles"], bounds["interval_widths"] * half)


def reading(chain, bounds):
    """What a chain's merged cycles read against its cost, by the bounds the
    latency view reads its own chains against."""
    cycles, expected = number(chain.get("cycles")), number(chain.get("expected_cycles"))
    if cycles is None or expected is None:
        return "no_estimate"
    excess = cycles - expected
    allowed = tolerance(chain, bounds)
    if excess < -allowed:
        return "below"
    if chain.get("under_floor") and excess > allowed:
        return "hidden"
    if excess > bounds["call_share_cycles"] + allowed:
        return "above"
    return "as_expected"


def fit_and_warnings(chains, bounds):
    """The chains above the floor fitted against their cost, each chain
    against the fit of the others, and what is out of bounds, as the latency
    view says it of its own chains: the chain named is the one without which
    the others fit best, and the fit is off where it lies beyond its
    tolerance of their fit, or one of them beyond its own."""
    warnings = []
    for chain in chains:
        if chain["reads"] == "no_estimate":
            warnings.append(f"{chain['instruction']} x{chain['count']} gave no estimate")
        elif chain["reads"] not in ("as_expected", "hidden"):
            warnings.append(f"{chain['instruction']} x{chain['count']} read "
                            f"{chain['cycles']:.1f} cycles for {chain['expected_cycles']:.0f} "
                            f"({CHAIN_READINGS[chain['reads']]})")
    fitted = [chain for chain in chains if not chain.get("under_floor") and
              number(chain.get("cycles")) is not None]
    points = [(chain["expected_cycles"], chain["cycles"]) for chain in fitted]
    allowed = [tolerance(chain, bounds) for chain in fitted]
    whole = intervals.least_squares(points)
    if whole is None:
        return None, warnings
    best_rest, named, largest = None, None, 0.0
    for i in range(len(fitted)):
        others = intervals.least_squares(points[:i] + points[i + 1:])
        if others is None:
            continue
        out = [abs(y - (others[1] + others[0] * x)) / allowed[j]
               for j, (x, y) in enumerate(points)]
        rest = max(out[:i] + out[i + 1:], default=0.0)
        own = points[i][1] - (others[1] + others[0] * points[i][0])
        if abs(own) > abs(largest):
            largest = own
        if best_rest is None or rest < best_rest:
            best_rest = rest
            named = (fitted[i], own, allowed[i], out[i])
    slope_off = abs(whole[0] - 1) > bounds["fit_slope"]
    residual_off = named is not None and max(named[3], best_rest) > 1
    # Where every chain fits, two of them may leave the others fitting about
    # as well, and which one is named turns on the last digit: the largest
    # residual does not.
    if residual_off:
        largest = named[1]
    if slope_off:
        warnings.append(f"the chains' fit has a slope of {whole[0]:.3f}, more than "
                        f"{100 * bounds['fit_slope']:.0f}% from 1")
    if residual_off:
        warnings.append(f"{named[0]['instruction']} x{named[0]['count']} read {named[1]:+.2f} "
                        f"cycles from the chains' fit (tolerance {named[2]:.2f})")
    return {"slope": round(whole[0], 4), "intercept_cycles": round(whole[1], 3),
            "largest_residual_cycles": round(largest, 3),
            "off": slope_off or residual_off}, warnings


def merged_calibration(views):
    """The chains of known cost, merged, read against the bounds the latency
    view gives, and fitted again: (chains, fit, warning). A view that gives
    no bounds (an older build) has each chain read right only where every
    process read it so, and no fit."""
    chains = [merged_line([view["calibration"][i] for view in views], None)
              for i in range(len(views[0].get("calibration") or []))]
    for chain in chains:
        chain["reads"] = reading_word(chain.get("reads"))
    bounds = (view_rules(views[0]) or {}).get("calibration")
    if isinstance(bounds, dict) and all(number(bounds.get(key)) is not None for key in (
            "tolerance_cycles", "interval_widths", "call_share_cycles", "fit_slope")):
        for chain in chains:
            chain["reads"] = reading(chain, bounds)
        fit, warnings = fit_and_warnings(chains, bounds)
        return chains, fit, "; ".join(warnings) if warnings else None
    for i, chain in enumerate(chains):
        readings = [reading_word(view["calibration"][i].get("reads")) for view in views]
        if len(set(readings)) > 1:
            chain["reads"] = next(r for r in readings if r != "as_expected")
    warnings = [f"process {i + 1} of {len(views)}: {view['calibration_warning']}"
                for i, view in enumerate(views) if view.get("calibration_warning")]
    return chains, None, "; ".join(warnings) if warnings else None


def merged_comparison(comparisons):
    """Which kernel is faster at a count: the geometric mean over the
    processes of other / reference, with Student's interval over their
    logs."""
    comparison = dict(comparisons[0])
    reference, other = comparison["kernels"]
    logs = []
    for each in comparisons:
        ratio = number(each.get("ratio"))
        if each.get("faster") not in (reference, other) or not ratio or ratio <= 0:
            continue
        logs.append(math.log(ratio) if each["faster"] == reference else -math.log(ratio))
    if len(logs) < 2:
        comparison.update(faster=None, ratio=None, ci95=None)
        return comparison
    mean, interval = intervals.mean_interval(logs, CONFIDENCE)
    low, high = interval
    if mean >= 0:
        comparison.update(faster=reference, ratio=round(math.exp(mean), 4),
                          ci95=[round(math.exp(low), 4), round(math.exp(high), 4)])
    else:
        comparison.update(faster=other, ratio=round(math.exp(-mean), 4),
                          ci95=[round(math.exp(-high), 4), round(math.exp(-low), 4)])
    return comparison


def keyed(entries, key):
    return [key(entry) for entry in entries]


def merged(views):
    """One latency view's JSON from each process's, in their order."""
    if not views or not all(isinstance(view, dict) for view in views):
        raise Failure("sumbench-latency printed no JSON object")
    first = views[0]
    for field, key in (("lines", lambda line: (line.get("kernel"), line.get("n"))),
                       ("calibration", lambda chain: (chain.get("instruction"),
                                                      chain.get("count"))),
                       ("comparisons", lambda c: (c.get("n"), tuple(c.get("kernels") or ())))):
        if any(keyed(view.get(field) or [], key) != keyed(first.get(field) or [], key)
               for view in views):
            raise Failure(f"the latency view's processes gave different {field}")
    view = dict(first)
    view["processes"] = len(views)
    for field in ("duration_s", "spread_s"):
        if all(number(each.get(field)) is not None for each in views):
            view[field] = round(sum(each[field] for each in views), 3)
    if all(isinstance(each.get("batches"), int) for each in views):
        view["batches"] = sum(each["batches"] for each in views)
    if all(isinstance(each.get("processors"), list) for each in views):
        view["processors"] = sorted({p for each in views for p in each["processors"]})
    if all(number(each.get("cycles_per_tick")) is not None for each in views):
        view["cycles_per_tick"] = round(statistics.fmean(
            each["cycles_per_tick"] for each in views), 4)
    rates = [each.get("cycles_per_tick_by_chain") for each in views]
    if all(isinstance(rate, dict) for rate in rates):
        view["cycles_per_tick_by_chain"] = {
            chain: round(statistics.fmean(number(rate.get(chain)) or 0 for rate in rates), 4)
            for chain in rates[0]}
    if "priority_raised" in first:
        view["priority_raised"] = all(each.get("priority_raised") is True for each in views)
    view["lines"] = [merged_line([each["lines"][i] for each in views], level_rule(first))
                     for i in range(len(first.get("lines") or []))]
    view["calibration"], view["calibration_fit"], view["calibration_warning"] = \
        merged_calibration(views)
    view["comparisons"] = [merged_comparison([each["comparisons"][i] for each in views])
                           for i in range(len(first.get("comparisons") or []))]
    return view
