"""What the scripts' tests share about their stand-in programs: a stand-in
that has started writes its pid to a file, which a test waits for before it
signals anything."""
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
