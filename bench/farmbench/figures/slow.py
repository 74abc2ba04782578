"""slow: N = 10^7, L = 1, W = 8 into a pipe whose reader takes 16 KiB every 16 ms (about
1 MB/s): the peak resident size, and the output checked line by line."""

import os
import select
import signal
import subprocess
import time

from ..lines import check_output
from ..report import TSection, goal, table
from ..runner import TIME, farm_input, measured, reported_rss
from ..settings import CHUNK, MIB, QUICK, farm_binary, log
from . import TFigure

SLOW_N, SLOW_W = 10_000_000, 8
SLOW_READ, SLOW_PERIOD = 16 * 1024, 0.016  # 16 KiB every 16 ms: about 1 MB/s


def slow_reader_run(farm, n, w, level, limit=None):
    """One run into a pipe read SLOW_READ bytes per SLOW_PERIOD. Returns (seconds, peak RSS in
    bytes, exit status, output); the run is killed past a generous deadline (status None)."""
    if limit is None:
        expected = (n + CHUNK - 1) // CHUNK * 90  # about 90 bytes of lines per chunk
        limit = 3 * expected / (SLOW_READ / SLOW_PERIOD) + 30
    command, report = measured([farm])
    with report:
        # A session of its own, so that a kill reaches the farm under /usr/bin/time.
        proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                start_new_session=True)
        proc.stdin.write(farm_input(n, w, level))
        proc.stdin.close()
        fd = proc.stdout.fileno()
        out = bytearray()
        start = time.perf_counter()
        tick, killed = start, False
        while True:
            # Also a farm that hangs without writing is killed at the deadline.
            left = None if killed else max(0.0, start + limit - time.perf_counter())
            if not select.select([fd], [], [], left)[0]:
                os.killpg(proc.pid, signal.SIGKILL)
                killed = True
                continue
            block = os.read(fd, SLOW_READ)
            if not block:
                break
            out += block
            tick += SLOW_PERIOD
            pause = tick - time.perf_counter()
            if pause > 0:
                time.sleep(pause)
        status = proc.wait()
        elapsed = time.perf_counter() - start
        proc.stdout.close()
        peak = 0 if killed else reported_rss(report)
    return elapsed, peak, None if killed else status, bytes(out)


def measure(run):
    farm = farm_binary()
    runs = 1 if QUICK else 3
    rate = SLOW_READ / SLOW_PERIOD / 1e6
    budget = 4 * SLOW_N + 16 * MIB
    rows, peaks, finished, complete = [], [], True, True
    for i in range(runs):
        log(f"slow: run {i + 1} of {runs}, N = {SLOW_N}, W = {SLOW_W}, reader {rate:.2f} MB/s")
        seconds, peak, status, out = slow_reader_run(farm, SLOW_N, SLOW_W, 1)
        faults = check_output(out, SLOW_N) if status == 0 else []
        finished = finished and status == 0
        complete = complete and status == 0 and not faults
        peaks.append(peak)
        lines = out.count(b"\n")
        state = ("killed: did not finish" if status is None else
                 f"exit status {status}" if status != 0 else
                 "; ".join(faults) if faults else "complete and in order")
        rows.append([i + 1, f"{seconds:.1f}", f"{len(out) / seconds / 1e6:.2f}",
                     f"{len(out) / 1e6:.2f}", lines, f"{peak / MIB:.1f}", state])
    worst = max(peaks)
    goals = [goal(f"peak RSS <= 4N + 16 MiB = {budget / MIB:.1f} MiB", worst <= budget,
                  f"worst {worst / MIB:.1f} MiB"),
             goal("every run finishes", finished),
             goal("output complete (2 lines per chunk, bytes to go falling to 0, each report "
                  "after a hand-out, the exact total)", complete)]
    return [TSection("slow", "slow", f"A slow console, N = {SLOW_N}, L = 1, W = {SLOW_W}, a "
             f"reader taking {SLOW_READ // 1024} KiB every {SLOW_PERIOD * 1000:.0f} ms ({runs} "
             f"run{'s' if runs > 1 else ''})",
             table(["run", "wall s", "read MB/s", "output MB", "lines", "peak RSS MiB",
                    "output"], rows), goals)]


FIGURE = TFigure("slow", measure, ["farm"], lambda: [TIME])
