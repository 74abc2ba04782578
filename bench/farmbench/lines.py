"""Runs whose standard output the bench reads itself, and what a farm's output must be.

TLineRun reads a run's output as fast as it comes and stamps each line; check_output says what
is wrong with a farm's output; progress_figures takes the progress figures from a TLineRun."""

import os
import signal
import subprocess
import threading
import time

from .settings import CHUNK


def check_output(out, n):
    """What is wrong with the farm's output for N values, or an empty list."""
    faults = []
    chunks = (n + CHUNK - 1) // CHUNK
    handed, reported, last_bytes, totals = 0, 0, None, []
    for line in out.split(b"\n"):
        if line.startswith(b"Farmer: ") and line.endswith(b" bytes to go..."):
            togo = int(line[8:-15])
            if last_bytes is not None and togo >= last_bytes and len(faults) < 5:
                faults.append(f"bytes to go rise or repeat: {last_bytes} then {togo}")
            last_bytes = togo
            handed += 1
        elif line.startswith(b"Worker ") and b" reported an intermediate sum of " in line:
            reported += 1
            if reported > handed and len(faults) < 5:
                faults.append(f"report {reported} before its chunk was handed out")
        elif b"Total sum of generated values: " in line:
            totals.append(line.split(b": ")[-1].decode())
            if reported != chunks:
                faults.append(f"total after {reported} of {chunks} reports")
    if handed != chunks:
        faults.append(f"{handed} bytes-to-go lines, {chunks} expected")
    if reported != chunks:
        faults.append(f"{reported} report lines, {chunks} expected")
    if last_bytes != 0:
        faults.append(f"last bytes to go {last_bytes}, 0 expected")
    if totals != [str(n * (n + 1) // 2)]:
        faults.append(f"total line(s) {totals}, expected [{n * (n + 1) // 2}]")
    return faults


EMPLOYING = b"Employing workers..."
TOTAL = b"Total sum of generated values: "
PRESS_ENTER = b"Press [Enter]"


def is_progress(line):
    return line.startswith(b"Farmer: ") or line.startswith(b"Worker ")


class TLineRun:
    """One run whose standard output this script reads from a pipe as fast as it can, stamping
    every line with the time (perf_counter) at which the read that completed it returned.

    start and end: just before the process was started and just after it was reaped; lines:
    (time, line) with the line break (LF or CR LF) taken off; status: the exit status, None when
    the run was killed at its deadline."""

    def __init__(self, argv, stdin, limit=300, at_prompt=None, pipe=None):
        """stdin is given whole, except that with at_prompt its last byte (the Enter that ends the
        run) is held back until the "Press [Enter]" line has been read and at_prompt(process)
        has returned: the process is still alive then, with everything written. pipe: the
        (read, write) ends of the pipe for the output, when the caller needs to know it."""
        read_end, write_end = pipe if pipe else os.pipe()
        self.start = time.perf_counter()
        # A session of its own, so that a kill at the deadline reaches every process of the run.
        proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=write_end,
                                start_new_session=True)
        os.close(write_end)
        self.pid = proc.pid
        held = stdin[-1:] if at_prompt else b""
        proc.stdin.write(stdin[:len(stdin) - len(held)])
        proc.stdin.flush()
        if not held:
            proc.stdin.close()
        killed = []

        def kill():
            killed.append(True)
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

        # Not a time-out of the reads: the loop below blocks in read, so that a line is seen the
        # moment it arrives.
        watchdog = threading.Timer(limit, kill)
        watchdog.start()
        self.lines, pending, self.bytes = [], b"", 0
        try:
            while True:
                block = os.read(read_end, 1 << 20)
                now = time.perf_counter()
                if not block:
                    break
                self.bytes += len(block)
                pending += block
                cut = pending.rfind(b"\n") + 1
                if cut:
                    for line in pending[:cut - 1].split(b"\n"):
                        self.lines.append((now, line[:-1] if line.endswith(b"\r") else line))
                        if held and line.startswith(PRESS_ENTER):
                            at_prompt(proc)
                            proc.stdin.write(held)
                            proc.stdin.close()
                            held = b""
                    pending = pending[cut:]
            if pending:
                self.lines.append((time.perf_counter(), pending))
            if held:
                proc.stdin.close()
            status = proc.wait()
            self.end = time.perf_counter()
        finally:
            watchdog.cancel()
            os.close(read_end)
        self.status = None if killed else status

    def first(self, test):
        return next((t for t, line in self.lines if test(line)), None)

    def output(self):
        return b"\n".join(line for _, line in self.lines) + b"\n"


def progress_figures(run):
    """(seconds from the "Employing workers..." line to the first progress line, share of the
    progress lines read before half of the run, the run counted from the "Employing workers..."
    line to the total line, as read), Nones where a line is missing."""
    employing = run.first(lambda line: EMPLOYING in line)
    first = run.first(is_progress)
    total = run.first(lambda line: line.startswith(TOTAL))
    if employing is None or first is None or total is None:
        return None, None
    half = employing + (total - employing) / 2
    times = [t for t, line in run.lines if is_progress(line)]
    return first - employing, sum(1 for t in times if t < half) / len(times)
