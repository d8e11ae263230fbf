"""ab.md: the A/B sitting's lines, old and new side by side, and how they
were taken."""
from sumbench import comparison as engine
from sumbench.rules import CONFIDENCE, LOADED_SHARE, PLACEMENT_AGREEMENT, TRIM_SHARE
from sumbench.views import same_state, state_text


def why_text(line):
    """Why a line has no verdict, as ab.md says it."""
    if line["why"] == "levels_shares_differ":
        return (f"its runs fell into two levels in other shares ({upper_shares(line)} at the "
                "upper): the ratio would mix them; see each level")
    return {"no_ratio": "a figure at or below zero: no ratio",
            "loaded": "loaded: other programs took the processor during the sitting",
            "states_differ": "the builds' figures are of other states (above): they do not "
                             "compare"}[line["why"]]


def upper_shares(line):
    return ", ".join(f"{side} {100 * line[side]['levels'][1]['share']:.0f}%"
                     for side in ("old", "new"))


def state_sentence(ab):
    """What the builds' figures are of: the schedule of the runs (nothing for
    a sitting that does not say)."""
    states = ab.get("state") or {}
    if not states:
        return []
    if same_state(states.get("old"), states.get("new")):
        return [f"Both builds' latency figures are {state_text(states.get('new'))} (each run).",
                ""]
    return [f"The old build's latency figures are {state_text(states.get('old'))}, the new "
            f"build's {state_text(states.get('new'))} (each run).", ""]


def markdown(ab):
    """ab.md: the lines, old and new side by side, and how they were taken."""
    machine = ab["machine"]
    out = [engine.title("A/B", ab["old"]["folder"], ab["new"]["folder"]), "",
           f"{machine['processor']}, CPU {machine['cpu']}, {machine['date']}"
           f"{', quick' if machine['quick'] else ''}.", "", *state_sentence(ab)]
    out += engine.table(ab["lines"], "new / old (interval of all lines together)",
                        why_text=why_text)
    share = machine["others_share"]
    orders = " and ".join(", ".join(order) for order in ab["order"])
    threshold = f"a sitting is loaded above {100 * LOADED_SHARE:g}%"
    taken = "an unknown share" if share is None else f"{100 * share:.1f}%"
    out += ["", f"{ab['blocks']} blocks of {len(ab['order'][0])} runs ({orders}, in turn), "
            f"each {ab['run_seconds']:g} s of sumbench-latency in a process of its own, all "
            f"on CPU {machine['cpu']}. The ratio is of core cycles, each run read at its own "
            "rate, the "
            f"middle {100 - 200 * TRIM_SHARE:.0f}% of the ratios of the runs side by "
            "side in each block (a run at "
            "a far level moves no verdict); its interval holds "
            f"{100 * CONFIDENCE:.0f}% for all {len(ab['lines'])} lines "
            "together; same means no change the interval can tell beyond where the code "
            "landed.",
            "", (f"Loaded: other programs took {taken} of CPU {machine['cpu']} during the "
                 f"sitting ({threshold}), so no line has a verdict." if machine["loaded"] else
                 f"Not loaded: other programs took {taken} of CPU {machine['cpu']} during the "
                 f"sitting ({threshold})."), ""]
    split = [line for line in ab["lines"] if len(line["old"]["levels"]) > 1]
    if split:
        out += ["Levels: the runs of these lines fell into two levels (the branches each "
                "process predicted well or not), found with one cut for both builds; each "
                "build's interval above spans them.", "",
                "| line | lower level: old, new (share of runs) | upper level: old, new "
                "(share of runs) |", "| --- | --- | --- |"]
        out += [f"| {line['kernel']}, n = {line['n']} | " + " | ".join(
            level_text(line, index) for index in (0, 1)) + " |" for line in split]
        out.append("")
    placed = [line for line in ab["lines"] if line.get("placement_ratios")]
    if placed:
        out += ["Placements: both builds ran their copies of each kernel at every byte of a "
                "cache line; each run's figure is the mean over them, and the ratio's "
                "interval counts how far apart the placements' own ratios lie. A line is "
                "told slower or faster only where at least "
                f"{100 * PLACEMENT_AGREEMENT:.0f}% of the placements read it so: where the "
                "placement turns the change the other way, it is where the code landed, and "
                "the line is same.", "",
                "| line | new / old by placement: lowest … highest | placements reading "
                "slower | placements apart: old, new |", "| --- | --- | --- | --- |"]
        out += [placement_row(line) for line in placed]
        out.append("")
    out += [engine.last_line(ab["lines"], "no change the interval can tell beyond where the "
                             "code landed"), ""]
    return "\n".join(out)


def placement_row(line):
    """A line's placements in ab.md: the range of their ratios, and how far
    apart each build's lie."""
    ratios = [r for r in line["placement_ratios"] if r is not None]
    slower = line.get("placements_slower")
    decides = " (placement decides: same)" if line.get("placement_decides") else ""
    share = "n/a" if slower is None else f"{100 * slower:.0f}%{decides}"
    return (f"| {line['kernel']}, n = {line['n']} | {min(ratios):.3f} … {max(ratios):.3f} | "
            f"{share} | {100 * line['old']['placement_spread']:.1f}%, "
            f"{100 * line['new']['placement_spread']:.1f}% |")


def level_text(line, index):
    def one(level):
        cycles = "none" if level["cycles"] is None else f"{level['cycles']:.1f}"
        return f"{cycles} ({100 * level['share']:.0f}%)"
    old, new = line["old"]["levels"][index], line["new"]["levels"][index]
    ratio = "" if old["cycles"] is None or new["cycles"] is None else \
        f"; new / old {new['cycles'] / old['cycles']:.3f}"
    return f"{one(old)}, {one(new)}{ratio}"
