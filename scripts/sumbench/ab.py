"""Before and after in one sitting: the latency views of two builds, run in
turn on one processor, old, new, new, old and new, old, old, new, block
after block, each run a process of its own (its code, stack and heap at
addresses of their own), so that the host's drift, its load, its moments and
the layouts a process happens to get fall on both builds alike. Per line:
each build's core cycles with their 95% interval, the ratio new / old in
core cycles from the paired blocks with an interval that holds for all lines
and their contexts together, and a verdict: faster or slower only where
the isolated call tells it and every way of calling the code (a stream of
calls) reads so, else same (ab_vote.py, rules.line_verdict); none where
other programs took the processor from the sitting (loaded), or where the
builds' runs fall into two levels in other shares. ab.md is drawn by
ab_markdown.py."""
import datetime
import json
import math
import os
import time

from sumbench import comparison as engine
from sumbench import contract
from sumbench import intervals
from sumbench import view_levels
from sumbench.ab_vote import context_vote, intervals_together
from sumbench.processor_load import cpu_times, others_share, own_seconds
from sumbench.children import how_it_ended, last_words, run_child
from sumbench.cli import clear_progress, show_progress, show_time_taken
from sumbench.description import describe
from sumbench.errors import EXIT_USAGE, Failure
from sumbench.locations import executable, places_in
from sumbench.plan import plan_of
from sumbench.rules import MAIN_CONTEXT, gate_reading, is_loaded, line_verdict
from sumbench.sitting import LATENCY_START_SECONDS, NAME
from sumbench.views import confidence_of, latency_state, level_rule, number, same_state

# The sitting's length and each run's are the plan's (plan.py).
MIN_BLOCKS = 3
# The orders of the blocks, block after block in turn: drift that is linear
# over a block falls on both builds alike, and each build takes the block's
# edges as often as its middle, so that nothing tied to a place in the block
# (the runs on either side of the parent's own work) falls on one build.
BLOCK_ORDERS = (("old", "new", "new", "old"), ("new", "old", "old", "new"))
RUNS_PER_BLOCK = len(BLOCK_ORDERS[0])
# ab.json's layout: a reader that knows this number knows every field.
AB_FORMAT = 2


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


def placed_figures(placed):
    """The cycles at each placement of a kernel's copies, in the view's
    order, and each copy's loop alignment: (None, None) for a view without
    the copies, the alignments None for one that does not name them."""
    if not isinstance(placed, list):
        return None, None
    copies = [one if isinstance(one, dict) else {} for one in placed]
    aligned = [one.get("loop_alignment") for one in copies]
    return [number(one.get("cycles")) for one in copies], \
        aligned if all(is_alignment(a) for a in aligned) else None


def is_alignment(value):
    """A loop alignment as the view names it: bytes, or a word ("default")."""
    return isinstance(value, str) or (isinstance(value, int) and not isinstance(value, bool)
                                      and value > 0)


def other_contexts(line):
    """A line's figures in each context beside the isolated call (whose
    figures are the line's own): name -> (cycles, the cycles at each
    placement, their loop alignments)."""
    found = {}
    for entry in line.get("contexts") if isinstance(line.get("contexts"), list) else []:
        if isinstance(entry, dict) and isinstance(entry.get("context"), str) and \
                entry["context"] != MAIN_CONTEXT:
            found[entry["context"]] = (number(entry.get("cycles")),
                                       *placed_figures(entry.get("placements")))
    return found


def run_figures(line):
    """A run's figures of one line: (ticks, cycles, the cycles at each
    placement, their loop alignments, the other contexts' figures)."""
    return (number(line["mean_difference_ticks"]), number(line.get("cycles")),
            *placed_figures(line.get("placements")), other_contexts(line))


def run_round(latency, cpu, seconds):
    """One run of a latency view: (kernel, n) -> its figures (run_figures),
    the processor it names, its levels rule, the state of its figures and
    the confidence its intervals hold at."""
    command = [latency, "--json", f"--duration={seconds:g}", f"--cpu={cpu}"]
    run = run_child(command)
    if run.returncode != 0:
        raise Failure(f"{latency} {how_it_ended(run.returncode)}: {last_words(run.stderr)}")
    try:
        view = json.loads(run.stdout)
    except ValueError:
        raise Failure(f"{latency} printed no latency lines") from None
    # An older build's view, before "format", is read for its lines alone.
    contract.check_latency(view, f"{latency} --json", older_allowed=True)
    try:
        return {(line["kernel"], line["n"]): run_figures(line) for line in view["lines"]}, \
            view.get("processor"), level_rule(view), latency_state(view), confidence_of(view)
    except (ValueError, KeyError, TypeError, AttributeError):
        raise Failure(f"{latency} printed no latency lines") from None


def block_total(quick):
    plan = plan_of(quick)
    per_block = RUNS_PER_BLOCK * (plan.ab_run_seconds + LATENCY_START_SECONDS)
    return max(MIN_BLOCKS, math.floor(plan.ab_sitting_seconds / per_block))


def figure(values, confidence):
    """A build's cycles over its runs with their interval."""
    cycles, interval = intervals.rounded_mean_interval(values, confidence)
    return {"cycles": cycles, "ci95_cycles": interval}


# A run's figures as judged_line takes them: ticks and cycles, then, where the
# view gives them, the cycles at each placement, their loop alignments, and
# the other contexts' figures.
RUN_FIGURES = 5


def padded(run):
    """A run's figures whole: what its view does not give, None (no other
    context: none)."""
    run = tuple(run) + (None,) * (RUN_FIGURES - 1 - len(run))
    return run if len(run) == RUN_FIGURES else run + ({},)


def voted_contexts(blocks):
    """The contexts beside the isolated call that every run of both builds
    gives cycles of, in the view's order: a build of an earlier version
    gives none."""
    runs = [run for block in blocks for side in block for run in side]
    given = [name for name, (cycles, _, _) in runs[0][4].items() if cycles is not None] \
        if runs else []
    return [name for name in given
            if all(run[4].get(name, (None,))[0] is not None for run in runs)]


def judged_line(key, blocks, lines_total, loaded, split=None, states_differ=False, *,
                confidence):
    """One line's figures, ratio and verdict from its blocks: each block the
    (old, new) lists of its runs' figures, (ticks, cycles), or run_figures's
    whole (the cycles at each placement, their loop alignments and the other
    contexts' figures). The ratio is of core
    cycles, each run's read at its own rate: runs a second apart on one
    processor need not share the host's clock (with other programs busy on
    the host, a same build against itself read 0.6% slower in ticks, its
    interval above 1, and the same in cycles). Runs whose view gives no
    cycles are compared in ticks. Each context (the isolated call, whose
    figures are the line's own, and a stream of calls) gets its own vote,
    and the line is slower or faster only where its isolated call is and
    every context reads it so (rules.line_verdict). The runs'
    levels are cut by `split`, the views' (view_levels.splitter; none where
    they give none). Where the builds' figures are
    of other states (a build of an earlier version, whose figures followed
    its schedule), the line gets no verdict. Every interval holds at
    `confidence`, the views'."""
    blocks = [tuple([padded(run) for run in side] for side in block) for block in blocks]
    in_cycles = all(run[1] is not None for old, new in blocks for run in old + new)
    pick = 1 if in_cycles else 0
    others = voted_contexts(blocks)
    holding = (confidence, intervals_together(lines_total, 1 + len(others)))
    line = {"kernel": key[0], "n": key[1]}
    cycles = {}
    for side, index in (("old", 0), ("new", 1)):
        cycles[side] = [run[1] for block in blocks for run in block[index] if run[1] is not None]
        line[side] = figure(cycles[side], confidence) if cycles[side] else {"cycles": None,
                                                                "ci95_cycles": None}
        line[side]["runs"] = [{"ticks": run[0], "cycles": run[1]} for block in blocks
                              for run in block[index]]
        line[side]["levels"] = [{"cycles": line[side]["cycles"], "share": 1.0}]
    line["levels_shares_differ"] = False
    # Both builds' copies of the kernel at the same placements: the ratio's
    # interval counts how far apart the placements' own ratios lie.
    isolated, joined, paired = context_vote(
        MAIN_CONTEXT, [tuple([(run[pick], run[2], run[3]) for run in side] for side in block)
                       for block in blocks], in_cycles, holding)
    if paired is None:
        line.update(ratio=None, ci95=None, verdict=None, why="no_ratio", layout_groups=[],
                    contexts=[isolated], votes_not_taken=[])
        return line
    contexts = [isolated] + [context_vote(name, [tuple([run[4][name] for run in side]
                                                       for side in block) for block in blocks],
                                          True, holding)[0] for name in others]
    if joined:
        line["placement_ratios"] = [None if r is None else round(r, 4) for r in joined[2]]
        for side in ("old", "new"):
            line[side]["placement_spread"] = round(joined[3][side], 4)
    line.update(engine.told(*key, line["old"], line["new"], *paired),
                ratio_in="cycles" if in_cycles else "ticks")
    # A change the placement turns the other way at some placements, or one
    # layout reads the other way, is where the code landed, not the change:
    # same; so is one that one way of calling the code reads and another not.
    if joined:
        line["placements_slower"] = isolated["placements_slower"]
        line["placement_decides"] = isolated["placement_decides"]
    line["layout_groups"] = isolated["layout_groups"]
    line["contexts"] = contexts
    told = {c["context"]: c["verdict"] for c in contexts if c["verdict"] is not None}
    line["verdict"] = line_verdict(told.get(MAIN_CONTEXT), [
        c["ratio"] for c in contexts if c["context"] != MAIN_CONTEXT])
    disagreement = dict(isolated.get("disagreement", {}))
    if len(set(told.values())) > 1:
        disagreement["contexts"] = told
    if disagreement:
        line["disagreement"] = disagreement
    line["votes_not_taken"] = [vote for vote, taken in (
        ("placements", joined is not None), ("contexts", len(told) > 1),
        ("layouts", all(c["layout_groups"] for c in contexts if c["ratio"] is not None)))
        if not taken]
    # Each run a process: where the processes fall into levels (the layout
    # and the moment each got), one cut serves both builds, so that each
    # level is compared with its like; each build's interval spans them.
    split = intervals.like_levels(cycles["old"], cycles["new"], paired[0], split, lines_total,
                                  confidence) \
        if split and cycles["old"] and cycles["new"] else None
    if split:
        line["levels_shares_differ"] = split["shares_differ"]
        for side in ("old", "new"):
            line[side]["levels"] = [{"cycles": None if level["cycles"] is None else round(
                level["cycles"], 3), "share": round(level["share"], 3)} for level in split[side]]
    why = "loaded" if loaded else "states_differ" if states_differ else \
        "levels_shares_differ" if line["levels_shares_differ"] else None
    if why:
        # No verdict in any context: what took it away took it from all.
        line.update(verdict=None, why=why)
        line.pop("disagreement", None)
        for context in contexts:
            context["verdict"] = None
    return line


def gate_verdicts(ab):
    """What the gate reads of each line (rules.gate_reading): a line same
    because one context is slower where another is not reads slower."""
    return [gate_reading(line["verdict"], [c["verdict"] for c in line.get("contexts", [])])
            for line in ab["lines"]]


def held_at(confidences):
    """The confidence the sitting's intervals hold at: the builds' views',
    which must agree (an earlier build may not say: the other's)."""
    said = {value for value in confidences.values() if value is not None}
    if len(said) > 1:
        raise Failure("the builds' latency views hold their intervals at different confidences: "
                      + ", ".join(f"{side} {value:g}" for side, value in confidences.items()))
    if not said:
        raise Failure("neither build's latency view says what confidence its intervals hold at")
    return said.pop()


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
    processor, rules, states, confidences = None, {}, {}, {}
    for block in range(total):
        for side in BLOCK_ORDERS[block % len(BLOCK_ORDERS)]:
            elapsed = time.monotonic() - started
            left = max(0.0, total * RUNS_PER_BLOCK * (seconds + LATENCY_START_SECONDS) - elapsed)
            show_progress(f"{NAME}: A/B, block {block + 1} of {total}, about "
                          f"{math.ceil(left)} s left")
            figures, processor, rules[side], states[side], confidences[side] = run_round(
                latency[side], cpu, seconds)
            for index, key in enumerate(keys):
                if key not in figures:
                    raise Failure(f"{latency[side]} gave no line {key[0]} at {key[1]}")
                runs[index][block][side].append(figures[key])
    wall = time.monotonic() - started
    share = others_share(before, cpu_times([cpu]), own_seconds() - own_before, wall)
    clear_progress()
    show_time_taken(f"{NAME}: the A/B sitting took {wall:.0f} s")
    loaded = is_loaded(share)
    confidence = held_at(confidences)
    # The runs' levels split by the views' own rule, where both give it.
    split = (view_levels.splitter(new_latency) or view_levels.splitter(old_latency)) \
        if rules.get("old") and rules.get("old") == rules.get("new") else None
    return {
        "format": AB_FORMAT,
        "confidence": confidence,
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
        "lines": [judged_line(key, [(b["old"], b["new"]) for b in runs[index]], len(keys),
                              loaded, split if rules.get("old") == rules.get("new") else None,
                              not same_state(states.get("old"), states.get("new")),
                              confidence=confidence)
                  for index, key in enumerate(keys)],
    }
