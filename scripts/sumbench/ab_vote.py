"""The A/B sitting's vote on one context of a line (an isolated call, or a
stream of calls): its ratio new / old from the paired runs, joined to the
placements of the kernel's copies, and its verdict, which holds only where
the interval tells it, the placements agree, and every layout group (the
copies whose loops share one alignment) reads it the same way."""
import statistics

from sumbench import intervals
from sumbench.comparison import RATIO_DIGITS
from sumbench.rules import (holds_beyond_placement, holds_in_every_layout,
                            placements_reading, reading, verdict)


def rounded(ratio, interval):
    return round(ratio, RATIO_DIGITS), [round(bound, RATIO_DIGITS) for bound in interval]


def joined_ratio(blocks, holding):
    """The paired ratio of runs' figures, joined to their placements where
    every run gives them: ((ratio, interval), joined or None), joined as
    intervals.over_placements gives it; None where there is no ratio. Each
    block is (old, new), each side a list of (figure, the cycles at each
    placement or None). `holding` is (the confidence, how many intervals
    hold together)."""
    paired = intervals.paired_ratio([([figure for figure, _ in old], [figure for figure, _ in new])
                                     for old, new in blocks], *holding)
    if paired is None:
        return None
    placed = [[p for block in blocks for _, p in block[index]] for index in (0, 1)]
    joined = intervals.over_placements(*paired, *placed, *holding) \
        if all(p is not None for p in placed[0] + placed[1]) else None
    return paired, joined


def alignment_order(alignment):
    """Layouts in ab.json's order: by the bytes their loops are aligned to,
    the compiler's own last."""
    return (0, alignment, "") if isinstance(alignment, int) else (1, 0, str(alignment))


def common_alignments(blocks):
    """The loop alignment of each placement, where every run of both builds
    names the same ones: a layout group pairs the builds' copies placement
    by placement, as the line does. None otherwise."""
    named = [run[2] for block in blocks for side in block for run in side]
    if not named or any(aligned is None for aligned in named) or \
            any(aligned != named[0] for aligned in named):
        return None
    return named[0]


def group_figure(placed, indices):
    """A run's figure of one layout group: the mean of its copies' cycles,
    as the run's own figure is of all of them; None where none reads."""
    read = [placed[p] for p in indices if p < len(placed) and placed[p] is not None]
    return statistics.fmean(read) if read else None


def layout_groups(blocks, holding):
    """Each layout group's ratio with its interval: [{"loop_alignment",
    "placements", "ratio", "ci95"}], or None where the runs do not name
    their copies' alignments alike. Each block is (old, new), each side a
    list of runs (figure, the cycles at each placement, their alignments)."""
    aligned = common_alignments(blocks)
    if aligned is None:
        return None
    groups = []
    for alignment in sorted(set(aligned), key=alignment_order):
        indices = [p for p, a in enumerate(aligned) if a == alignment]
        # Each run's figure of the group, paired with its neighbour in time
        # as the line's figure is, rather than the mean of the group's
        # placement ratios: drift over a block falls on both builds alike, a
        # run at a far level is trimmed, and the interval counts how much
        # the group's fewer copies move from run to run.
        sides = [[[(group_figure(run[1], indices), [run[1][p] for p in indices])
                   for run in side] for side in block] for block in blocks]
        if any(figure is None for block in sides for side in block for figure, _ in side):
            found = None
        else:
            found = joined_ratio(sides, holding)
        group = {"loop_alignment": alignment, "placements": len(indices), "ratio": None,
                 "ci95": None}
        if found:
            paired, joined = found
            group["ratio"], group["ci95"] = rounded(*(joined[:2] if joined else paired))
            group["unrounded"] = (joined or paired)[0]
        groups.append(group)
    return groups


def layouts_read(groups):
    """Which layout groups read which way: {"slower": [alignments],
    "faster": [...], "same": [...]}, each only where some group reads it."""
    read = {}
    for group in groups:
        if group.get("unrounded") is not None:
            read.setdefault(reading(group["unrounded"]), []).append(group["loop_alignment"])
    return {told: read[told] for told in ("slower", "faster", "same") if told in read}


def context_vote(name, blocks, in_cycles, holding):
    """One context's vote: ({"context", "ratio", "ci95", "verdict",
    "layout_groups", and where its copies were paired "placements_slower",
    "placement_decides", and where its layouts turned the verdict
    "disagreement": {"layouts": ...}}, the joined figures or None, the
    unrounded (ratio, interval) or None). Each block is (old, new), each
    side a list of runs (figure, the cycles at each placement or None,
    their loop alignments or None); the copies count only where the figures
    are cycles. `holding` is (the confidence, how many intervals hold
    together)."""
    vote = {"context": name, "ratio": None, "ci95": None, "verdict": None, "layout_groups": []}
    found = joined_ratio([tuple([(run[0], run[1] if in_cycles else None) for run in side]
                                for side in block) for block in blocks], holding)
    if found is None:
        return vote, None, None
    paired, joined = found
    ratio, interval = joined[:2] if joined else paired
    vote["ratio"], vote["ci95"] = rounded(ratio, interval)
    vote["verdict"] = verdict(interval)
    if not joined:
        return vote, None, (ratio, interval)
    ratios = joined[2]
    slower = placements_reading(ratios, "slower")
    vote["placements_slower"] = None if slower is None else round(slower, 4)
    vote["placement_decides"] = not holds_beyond_placement(vote["verdict"], ratios)
    if vote["placement_decides"]:
        vote["verdict"] = "same"
    groups = layout_groups(blocks, holding)
    if groups is not None:
        if not holds_in_every_layout(vote["verdict"], [g.get("unrounded") for g in groups]):
            vote["disagreement"] = {"layouts": layouts_read(groups)}
            vote["verdict"] = "same"
        vote["layout_groups"] = [{key: group[key] for key in (
            "loop_alignment", "placements", "ratio", "ci95")} for group in groups]
    return vote, joined, (ratio, interval)


def intervals_together(lines, contexts):
    """How many intervals hold together: one for each context of each line,
    for a gate fails where any context of any line is slower, and must
    fail no more often for timing two contexts than one."""
    return lines * max(1, contexts)

