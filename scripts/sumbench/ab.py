"""Before and after in one sitting: the latency views of two builds, run in
turn on one processor, old, new, new, old and new, old, old, new, block
after block, each run a process of its own (its code, stack and heap at
addresses of their own), so that the host's drift, its load, its moments and
the layouts a process happens to get fall on both builds alike. Per line:
each build's core cycles with their 95% interval, the ratio new / old in
core cycles from the paired blocks with an interval that holds for all lines
together, and a verdict: faster, slower or same; none where other programs
took the processor from the sitting (loaded), or where the builds' runs fall
into two levels in other shares. ab.md is drawn by ab_markdown.py."""
import datetime
import json
import math
import os
import time

from sumbench import comparison as engine
from sumbench import intervals
from sumbench.processor_load import cpu_times, others_share, own_seconds
from sumbench.children import how_it_ended, last_words, run_child
from sumbench.cli import clear_progress, show_progress, show_time_taken
from sumbench.description import describe
from sumbench.errors import EXIT_USAGE, Failure
from sumbench.locations import executable, places_in
from sumbench.plan import plan_of
from sumbench.rules import CONFIDENCE, holds_beyond_placement, is_loaded, placements_reading
from sumbench.sitting import LATENCY_START_SECONDS, NAME
from sumbench.views import latency_state, level_rule, number, same_state

# The sitting's length and each run's are the plan's (plan.py).
MIN_BLOCKS = 3
# The orders of the blocks, block after block in turn: drift that is linear
# over a block falls on both builds alike, and each build takes the block's
# edges as often as its middle, so that nothing tied to a place in the block
# (the runs on either side of the parent's own work) falls on one build.
BLOCK_ORDERS = (("old", "new", "new", "old"), ("new", "old", "old", "new"))
RUNS_PER_BLOCK = len(BLOCK_ORDERS[0])
# ab.json's layout: a reader that knows this number knows every field.
AB_FORMAT = 1


def latency_in(folder):
    """The latency view of a build folder (FOLDER/bench/) or an installed
    prefix (FOLDER/bin/)."""
    places = places_in("sumbench-latency", folder)
    for path in places:
        if executable(path):
            return path
    raise Failure(f"{folder}: neither a build folder of sumbench nor an installed prefix "
                  f"(no {' or '.join(os.path.relpath(p, folder) for p in places)})", EXIT_USAGE)


def build_facts(folder, description):
    return {"folder": os.path.abspath(folder), "compiler": description["compiler"],
            "kernels": [k["name"] for k in description["kernels"]]}


def same_lines(old, new):
    """The lines both builds time, refused where they differ."""
    def described(description):
        return [(block["kernel"], block["n"]) for block in description["blocks"]]

    def words(lines):
        return ", ".join(f"{kernel} at {n}" for kernel, n in lines)
    lines = described(old)
    if lines != described(new):
        raise Failure(f"the two builds describe different lines: {words(lines)} against "
                      f"{words(described(new))}", EXIT_USAGE)
    return lines


def placed_cycles(line):
    """A line's cycles at each placement of its kernel's copies, in the
    view's order (None for a view without them)."""
    placed = line.get("placements")
    if not isinstance(placed, list):
        return None
    return [number(one.get("cycles")) if isinstance(one, dict) else None for one in placed]


def run_round(latency, cpu, seconds):
    """One run of a latency view: (kernel, n) -> (ticks, cycles), the
    processor it names, its levels rule, and the state of its figures."""
    command = [latency, "--json", f"--duration={seconds:g}", f"--cpu={cpu}"]
    run = run_child(command)
    if run.returncode != 0:
        raise Failure(f"{latency} {how_it_ended(run.returncode)}: {last_words(run.stderr)}")
    try:
        view = json.loads(run.stdout)
        return {(line["kernel"], line["n"]): (number(line["mean_difference_ticks"]),
                                              number(line.get("cycles")), placed_cycles(line))
                for line in view["lines"]}, view.get("processor"), level_rule(view), \
            latency_state(view)
    except (ValueError, KeyError, TypeError, AttributeError):
        raise Failure(f"{latency} printed no latency lines") from None


def block_total(quick):
    plan = plan_of(quick)
    per_block = RUNS_PER_BLOCK * (plan.ab_run_seconds + LATENCY_START_SECONDS)
    return max(MIN_BLOCKS, math.floor(plan.ab_sitting_seconds / per_block))


def figure(values):
    """A build's cycles over its runs with their 95% interval."""
    cycles, interval = intervals.rounded_mean_interval(values, CONFIDENCE)
    return {"cycles": cycles, "ci95_cycles": interval}


def line_of(key, blocks, lines_total, loaded, rule=None, states_differ=False):
    """One line's figures, ratio and verdict from its blocks: each block the
    (old, new) lists of (ticks, cycles) of its runs, or (ticks, cycles, the
    cycles at each placement). The ratio is of core
    cycles, each run's read at its own rate: runs a second apart on one
    processor need not share the host's clock (with other programs busy on
    the host, a same build against itself read 0.6% slower in ticks, its
    interval above 1, and the same in cycles). Runs whose view gives no
    cycles are compared in ticks. The runs' levels are cut by the views'
    levels `rule` (none where they give none). Where the builds' figures are
    of other states (a build of an earlier version, whose figures followed
    its schedule), the line gets no verdict."""
    # Each run (ticks, cycles), and its cycles at each placement where the
    # view gives them.
    blocks = [tuple([tuple(run) + (None,) * (3 - len(run)) for run in side] for side in block)
              for block in blocks]
    in_cycles = all(c is not None for old, new in blocks for _, c, _ in old + new)
    pick = (lambda run: run[1]) if in_cycles else (lambda run: run[0])
    paired = intervals.paired_ratio([([pick(run) for run in old], [pick(run) for run in new])
                                     for old, new in blocks], CONFIDENCE, lines_total)
    line = {"kernel": key[0], "n": key[1]}
    cycles = {}
    for side, index in (("old", 0), ("new", 1)):
        cycles[side] = [c for block in blocks for _, c, _ in block[index] if c is not None]
        line[side] = figure(cycles[side]) if cycles[side] else {"cycles": None,
                                                                "ci95_cycles": None}
        line[side]["runs"] = [{"ticks": t, "cycles": c} for block in blocks
                              for t, c, _ in block[index]]
        line[side]["levels"] = [{"cycles": line[side]["cycles"], "share": 1.0}]
    line["levels_shares_differ"] = False
    if paired is None:
        line.update(ratio=None, ci95=None, verdict=None,
                    why="no_ratio")
        return line
    ratio, interval = paired
    # Both builds' copies of the kernel at the same placements: the ratio's
    # interval counts how far apart the placements' own ratios lie.
    placed = {side: [p for block in blocks for _, _, p in block[index]]
              for side, index in (("old", 0), ("new", 1))}
    joined = intervals.over_placements(ratio, interval, placed["old"], placed["new"],
                                       CONFIDENCE, lines_total) \
        if in_cycles and all(p is not None for p in placed["old"] + placed["new"]) else None
    if joined:
        ratio, interval, ratios, spreads = joined
        line["placement_ratios"] = [None if r is None else round(r, 4) for r in ratios]
        for side in ("old", "new"):
            line[side]["placement_spread"] = round(spreads[side], 4)
    line.update(engine.told(*key, line["old"], line["new"], ratio, interval),
                ratio_in="cycles" if in_cycles else "ticks")
    # A change the placement turns the other way at some placements is where
    # the code landed, not the change: same.
    if joined:
        slower = placements_reading(ratios, "slower")
        line["placements_slower"] = None if slower is None else round(slower, 4)
        line["placement_decides"] = not holds_beyond_placement(line["verdict"], ratios)
        if line["placement_decides"]:
            line["verdict"] = "same"
    if loaded:
        line["verdict"] = None
    # Each run a process: where the processes fall into levels (the layout
    # and the moment each got), one cut serves both builds, so that each
    # level is compared with its like; each build's interval spans them.
    split = intervals.like_levels(cycles["old"], cycles["new"], ratio, rule, lines_total) \
        if rule and cycles["old"] and cycles["new"] else None
    if split:
        line["levels_shares_differ"] = split["shares_differ"]
        for side in ("old", "new"):
            line[side]["levels"] = [{"cycles": None if level["cycles"] is None else round(
                level["cycles"], 3), "share": round(level["share"], 3)} for level in split[side]]
    if loaded:
        line["why"] = "loaded"
    elif states_differ:
        line["verdict"] = None
        line["why"] = "states_differ"
    elif line["levels_shares_differ"]:
        line["verdict"] = None
        line["why"] = "levels_shares_differ"
    return line


def sitting(old_dir, new_dir, cpu, quick):
    """Runs the A/B sitting and returns its model (ab.json)."""
    old_latency, new_latency = latency_in(old_dir), latency_in(new_dir)
    old_description, new_description = describe(old_latency), describe(new_latency)
    keys = same_lines(old_description, new_description)
    latency = {"old": old_latency, "new": new_latency}
    total = block_total(quick)
    seconds = plan_of(quick).ab_run_seconds
    started = time.monotonic()
    date = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    before, own_before, load_before = cpu_times([cpu]), own_seconds(), list(os.getloadavg())
    runs = [[{"old": [], "new": []} for _ in range(total)] for _ in keys]
    processor, rules, states = None, {}, {}
    for block in range(total):
        for side in BLOCK_ORDERS[block % len(BLOCK_ORDERS)]:
            elapsed = time.monotonic() - started
            left = max(0.0, total * RUNS_PER_BLOCK * (seconds + LATENCY_START_SECONDS) - elapsed)
            show_progress(f"{NAME}: A/B, block {block + 1} of {total}, about "
                          f"{math.ceil(left)} s left")
            figures, processor, rules[side], states[side] = run_round(latency[side], cpu,
                                                                      seconds)
            for index, key in enumerate(keys):
                if key not in figures:
                    raise Failure(f"{latency[side]} gave no line {key[0]} at {key[1]}")
                runs[index][block][side].append(figures[key])
    wall = time.monotonic() - started
    share = others_share(before, cpu_times([cpu]), own_seconds() - own_before, wall)
    clear_progress()
    show_time_taken(f"{NAME}: the A/B sitting took {wall:.0f} s")
    loaded = is_loaded(share)
    return {
        "format": AB_FORMAT,
        "old": build_facts(old_dir, old_description),
        "new": build_facts(new_dir, new_description),
        "machine": {"processor": processor or "unknown", "cpu": cpu, "date": date,
                    "quick": quick, "load_before": load_before,
                    "load_after": list(os.getloadavg()),
                    "others_share": None if share is None else round(share, 4),
                    "loaded": loaded},
        "blocks": total, "order": [list(order) for order in BLOCK_ORDERS],
        "run_seconds": seconds,
        # What each build's figures are of: its runs' schedule.
        "state": states,
        "lines": [line_of(key, [(b["old"], b["new"]) for b in runs[index]], len(keys), loaded,
                          rules["old"] if rules.get("old") == rules.get("new") else None,
                          not same_state(states.get("old"), states.get("new")))
                  for index, key in enumerate(keys)],
    }
