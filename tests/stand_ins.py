"""What the scripts' tests share about their stand-in programs: a stand-in
that has started writes its pid to a file, which a test waits for before it
signals anything; a stand-in companion describes what its build measures; a
stand-in latency view prints views of known figures, and an A/B sitting's
runs of one line are made of known copies."""
import json
import os
import statistics
import time

WAIT_S = 60


def pid_written_to(path):
    """The pid a stand-in writes to `path`, one line, once it has started."""
    deadline = time.monotonic() + WAIT_S
    while time.monotonic() < deadline:
        if os.path.exists(path):
            with open(path, encoding="ascii") as source:
                text = source.read()
            if text.endswith("\n"):
                return int(text)
        time.sleep(0.02)
    raise AssertionError(f"the stand-in never wrote {path}")


# The program's own table, as its build describes it.
PROGRAM_KERNELS = (
    ("looped", "loop over blocks", "sumbench::sum_multiples_looped(int)", "linear"),
    ("closed", "closed formula", "sumbench::sum_multiples_closed(int)", "constant"))
PROGRAM_BLOCKS = (("looped", 0), ("looped", 99), ("closed", 0), ("closed", 99))


def description(kernels=PROGRAM_KERNELS, blocks=PROGRAM_BLOCKS):
    """A description as a build's companions give it (--describe)."""
    return {"compiler": "GCC 1.0.0", "block_length": 15, "settle_pause_ms": 4000,
            "kernels": [{"name": name, "label": label, "symbol": symbol, "growth": growth}
                        for name, label, symbol, growth in kernels],
            "blocks": [{"kernel": kernel, "n": n} for kernel, n in blocks],
            "growing_counts": [4 ** e for e in range(2, 11)]}


def describing(script, described=None):
    """A stand-in shell script that answers --describe with `described` (a
    description), refuses --levels as a view of a build before it did, and
    otherwise runs `script`."""
    text = json.dumps(described or description()).replace("'", "'\\''")
    head, _, body = script.partition("\n")
    return (f"{head}\n[ \"$1\" = --describe ] && {{ printf '%s\\n' '{text}'; exit 0; }}\n"
            f"[ \"$1\" = --levels ] && {{ echo \"unknown argument: '--levels'\" >&2; exit 2; }}\n"
            f"{body}")


# A stand-in latency view that prints, in turn, one of the three views
# beside it.
VIEWING_STAND_IN = """#!/bin/sh
runs="$(dirname "$0")/runs"
echo x >> "$runs"
cat "$(dirname "$0")/view$(( $(wc -l < "$runs") % 3 )).json"
"""
# The copies of a kernel as the latency view lays them out: 13 for each loop
# alignment, their entries spread over the cache line; the old build's read
# 50 to 58 cycles by placement.
ALIGNMENTS = (1, 8, 16, 32, "default")
COPIES_EACH = 13
ALIGNED = [alignment for alignment in ALIGNMENTS for _ in range(COPIES_EACH)]
SHAPE = [50.0 + 8.0 * ((p * 7) % len(ALIGNED)) / (len(ALIGNED) - 1) for p in range(len(ALIGNED))]
# An A/B sitting's blocks of runs made of them.
VOTE_BLOCKS = 6


def changed(factor, other=None, copies=()):
    """The new build's copies: the old ones' times `factor`, those at
    `copies` times `other`."""
    return [c * (other if p in copies else factor) for p, c in enumerate(SHAPE)]


def vote_blocks(isolated, stream=None, aligned=ALIGNED, old_given=True):
    """An A/B sitting's blocks of one line whose new build's copies read
    `isolated` as an isolated call and `stream` in a stream (None: the
    views give no stream), the old build's SHAPE in both; each run's figure
    the mean of its copies', give or take a little from run to run. Without
    `aligned` the views name no alignment; without `old_given` the old
    build's view gives neither alignments nor a stream."""
    blocks = []
    for block in range(VOTE_BLOCKS):
        pair = []
        for index, copies in enumerate((SHAPE, isolated)):
            wobble = 1 + 0.002 * ((block + index) % 3 - 1)
            given = old_given or index == 1
            placed = [c * wobble for c in copies]
            cycles = statistics.fmean(placed)
            contexts = {}
            if stream and given:
                streamed = [c * wobble for c in (SHAPE, stream)[index]]
                contexts["stream"] = (statistics.fmean(streamed), streamed, aligned)
            pair.append([(cycles / 1.4, cycles, placed, aligned if given else None,
                          contexts)] * 2)
        blocks.append(tuple(pair))
    return blocks


def write_viewing_build(folder, changes, lines, level_rule, given=True):
    """A build folder whose latency view is a stand-in printing, in turn,
    one of three views a little apart, each of `lines`' copies SHAPE times
    its `changes` ((isolated, stream) factors, by (kernel, n); 1 where
    none), as an isolated call and in a stream; without `given`, a view of
    the version before the contexts, which names no alignment and gives no
    stream."""
    bench = os.path.join(folder, "bench")
    os.makedirs(bench)
    for wobble in range(3):
        def figures(factor):
            copies = [{"offset": p % 64, "loop_alignment": a, "cycles": c, "ci95_cycles": [c, c]}
                      for p, (a, c) in enumerate(zip(ALIGNED, [
                          c * factor * (1 + 0.001 * wobble) for c in SHAPE]))]
            cycles = statistics.fmean(c["cycles"] for c in copies)
            return {"cycles": cycles, "ci95_cycles": [cycles, cycles], "placements": copies}
        viewed = []
        for kernel, n in lines:
            isolated, stream = changes.get((kernel, n), (1.0, 1.0))
            line = {"kernel": kernel, "n": n, **figures(isolated)}
            line["mean_difference_ticks"] = line["cycles"] / 1.4
            if given:
                line["contexts"] = [{"context": "isolated", "cycles": line["cycles"],
                                     "ci95_cycles": line["ci95_cycles"]},
                                    {"context": "stream", "calls": 32, **figures(stream)}]
            else:
                for copy in line["placements"]:
                    del copy["loop_alignment"]
            viewed.append(line)
        with open(os.path.join(bench, f"view{wobble}.json"), "w", encoding="utf-8") as view:
            json.dump({"processor": "stand-in", "rules": {"confidence": 0.95, "levels": level_rule},
                       "state": {"name": "warm", "warm_samples": 8, "duration_s": 0.25},
                       "lines": viewed}, view)
    latency = os.path.join(bench, "sumbench-latency")
    with open(latency, "w", encoding="utf-8") as target:
        target.write(describing(VIEWING_STAND_IN))
    os.chmod(latency, 0o755)
    return folder
