"""What the scripts' tests share about their stand-in programs: a stand-in
that has started writes its pid to a file, which a test waits for before it
signals anything; a stand-in companion describes what its build measures."""
import json
import os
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
    description) and otherwise runs `script`."""
    text = json.dumps(described or description()).replace("'", "'\\''")
    head, _, body = script.partition("\n")
    return f"{head}\n[ \"$1\" = --describe ] && {{ printf '%s\\n' '{text}'; exit 0; }}\n{body}"
