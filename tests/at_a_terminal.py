"""What the Python tests share to run a command with one of its streams a
real pseudo-terminal: its status, and every byte it wrote there."""
import os
import subprocess


def run_at_a_terminal(command, stream, timeout, env=None):
    """Runs `command` with standard input from /dev/null and `stream`
    ("stdout" or "stderr") a new pseudo-terminal, the other to a pipe
    (stdout) or nowhere (stderr); returns (status, bytes written there)."""
    master, slave = os.openpty()
    try:
        streams = {"stdout": subprocess.PIPE, "stderr": subprocess.DEVNULL}
        streams[stream] = slave
        run = subprocess.run(command, stdin=subprocess.DEVNULL, env=env, timeout=timeout,
                             check=False, **streams)
        os.close(slave)
        slave = -1
        written = b""
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:  # the terminal's other side is closed
                break
            if not chunk:
                break
            written += chunk
    finally:
        os.close(master)
        if slave >= 0:
            os.close(slave)
    return run.returncode, written
