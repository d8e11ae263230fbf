"""ab.md: the A/B sitting's lines, old and new side by side, how they were
taken, and, where the votes of the contexts (an isolated call, a stream of
calls) or of the layouts (the copies' loop alignments) turned a line's
verdict, which read which way."""
from sumbench import comparison as engine
from sumbench.comparison import line_label
from sumbench.figures import figure_text, interval_digits, interval_text
from sumbench.gate import told_summary
from sumbench.rules import (LOADED_SHARE, PLACEMENT_AGREEMENT, TRIM_SHARE,
                            gate_reading)
from sumbench.views import same_state, state_text

# How ab.md names each context, in a sentence and in its table.
CONTEXT_PHRASES = {"isolated": "as an isolated call", "stream": "in a stream"}
CONTEXT_NAMES = {"isolated": "isolated call", "stream": "stream"}
# How a sentence says a verdict.
VERDICT_PHRASES = {"slower": "slower", "faster": "faster", "same": "the same"}
# The votes a line may go without, as ab.md names them.
VOTE_NAMES = {"placements": "the placements' (the copies of the kernel at every byte of a "
                            "cache line)",
              "contexts": "the contexts' (a stream of calls beside the isolated call)",
              "layouts": "the layouts' (the copies' loop alignments)"}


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
                        ab["confidence"], why_text=why_text, turned_text=turned_text)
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
            f"{100 * ab['confidence']:.0f}% for all {len(ab['lines'])} lines{together(ab['lines'])} "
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
    out += contexts_section(ab["lines"]) + disagreements(ab["lines"]) + \
        votes_not_taken(ab["lines"])
    out += [told_summary([(line_label(line), told_text(line)) for line in ab["lines"]],
                         "no change the interval can tell beyond where the code landed, in "
                         "any way of calling it"), ""]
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


def together(lines):
    """What else the intervals hold together with the lines: their contexts
    where the builds time more than one."""
    contexts = max((len(line.get("contexts") or ()) for line in lines), default=1)
    return f" and their {contexts} contexts" if contexts > 1 else ""


def context_phrase(context):
    return CONTEXT_PHRASES.get(context, f"in the context {context}")


def contexts_sentence(told):
    """"faster as an isolated call, the same in a stream" of {context:
    verdict}."""
    return ", ".join(f"{VERDICT_PHRASES[verdict]} {context_phrase(context)}"
                     for context, verdict in told.items())


def layouts_phrase(alignments):
    """"aligned loops (8, 16, 32 bytes)", "unaligned", "the program's own
    alignment" (the compiler's), joined."""
    aligned = [a for a in alignments if isinstance(a, int) and a > 1]
    parts = [f"aligned loops ({', '.join(str(a) for a in aligned)} bytes)"] if aligned else []
    parts += ["unaligned" for a in alignments if a == 1]
    parts += ["the program's own alignment" if a == "default" else f"the {a} alignment"
              for a in alignments if isinstance(a, str)]
    return " and ".join(parts)


def layouts_sentence(read):
    """"aligned loops (8, 16, 32 bytes) read slower, unaligned faster" of
    {verdict: [alignments]}."""
    words = {"slower": "slower", "faster": "faster", "same": "neither way"}
    return ", ".join(f"{layouts_phrase(read[told])} {'' if index else 'read '}{words[told]}"
                     for index, told in enumerate(read))


def turned_text(line):
    """What turned a line's verdict to same, as its cell says it: the
    contexts reading other ways, or the layouts of its isolated call; None
    where neither did."""
    disagreement = line.get("disagreement") or {}
    if "contexts" in disagreement:
        return contexts_sentence(disagreement["contexts"])
    if "layouts" in disagreement:
        return layouts_sentence(disagreement["layouts"])
    return None


def slower_contexts(line):
    return [c["context"] for c in line.get("contexts") or () if c["verdict"] == "slower"]


def told_text(line):
    """What the last line says of a line: its verdict, or, where it is same
    but one way of calling it is slower, which, as the gate reads it."""
    told = gate_reading(line["verdict"], [c["verdict"] for c in line.get("contexts") or ()])
    if told == "slower" and line["verdict"] != "slower":
        return "slower " + " and ".join(context_phrase(c) for c in slower_contexts(line))
    return told


def ratio_text(ratio):
    """A ratio with the digits that put it on its side of 1."""
    return figure_text(ratio, interval_digits(ratio, [ratio], 3, reference=1)) \
        if ratio is not None else "n/a"


def context_verdict_cell(context):
    if context["verdict"] is None:
        return "none"
    if "disagreement" in context:
        return f"same: {layouts_sentence(context['disagreement']['layouts'])}"
    if context.get("placement_decides"):
        return (f"same: where the code landed decides ({100 * context['placements_slower']:.0f}% "
                "of the placements read slower)")
    return context["verdict"]


def contexts_section(lines):
    """Each line's contexts, their ratios and verdicts, and its layout
    groups' ratios: where the builds give more than the isolated call."""
    shown = [line for line in lines if len(line.get("contexts") or ()) > 1 or
             line.get("layout_groups")]
    if not shown:
        return []
    out = ["Contexts and layouts: each line is timed as an isolated call (one fenced call: "
           "the figures above) and in a stream (calls of one copy back to back, unfenced "
           "between them, as a caller's loop makes them, per call), each with its own ratio, "
           "interval and verdict; a line is told slower or faster only where its isolated "
           "call is and every context's ratio reads it so (a stream may overlap what a change "
           "adds to one call, but one that reads the other way says the change is of how one "
           "call is made). The copies of each kernel are compiled with their loops aligned to "
           "1 (unaligned), 8, 16 or 32 bytes, or as the compiler aligns them (default: the "
           "program's own); a context is told slower or faster only where every alignment's "
           "ratio reads it so: which way one alignment reads against another is where the "
           "code's loops landed, not the change.", "",
           "| line | context | new / old (interval) | new / old by loop alignment (bytes) | "
           "verdict |", "| --- | --- | --- | --- | --- |"]
    for line in shown:
        for context in line["contexts"]:
            groups = ", ".join(f"{g['loop_alignment']}: {ratio_text(g['ratio'])}"
                               for g in context["layout_groups"]) or "n/a"
            out.append(f"| {line['kernel']}, n = {line['n']} | "
                       f"{CONTEXT_NAMES.get(context['context'], context['context'])} | "
                       f"{interval_text(context['ratio'], context['ci95'], 3, reference=1)} | "
                       f"{groups} | {context_verdict_cell(context)} |")
    return out + [""]


def disagreements(lines):
    """A sentence for each line whose contexts or layouts read other ways:
    which read which way, and what the line is."""
    out = []
    for line in lines:
        if line["verdict"] is None or not line.get("disagreement"):
            continue
        said = []
        if "contexts" in line["disagreement"]:
            said.append(contexts_sentence(line["disagreement"]["contexts"]))
        said += [f"{context_phrase(c['context'])}, "
                 f"{layouts_sentence(c['disagreement']['layouts'])}"
                 for c in line["contexts"] if "disagreement" in c]
        gate = " A gate (--fail-on-slower) fails on it: a build slower for the callers that " \
            "call it that way is a regression." \
            if slower_contexts(line) and line["verdict"] != "slower" else ""
        out.append(f"- {line['kernel']}, n = {line['n']}: {'; '.join(said)}; the line is "
                   f"{line['verdict']}.{gate}")
    return ["Where the votes disagree:", ""] + out + [""] if out else []


def votes_not_taken(lines):
    """Which votes the builds' views did not both give, at which lines."""
    missing = {}
    for line in lines:
        if line.get("votes_not_taken"):
            missing.setdefault(tuple(line["votes_not_taken"]), []).append(line)
    out = []
    for votes, at in missing.items():
        where = "every line" if len(at) == len(lines) else ", ".join(
            f"{line['kernel']} at {line['n']}" for line in at)
        out += [f"Not voted at {where}: {' and '.join(VOTE_NAMES[v] for v in votes)} vote"
                f"{'s' if len(votes) > 1 else ''}, which the builds' views do not both give "
                "(a build of an earlier version gives fewer); judged on what both give.", ""]
    return out
