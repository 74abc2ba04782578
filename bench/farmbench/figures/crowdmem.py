"""crowdmem: N = 5·10^7, L = 1, W = 1, 500, 2000 and 10000 with a reader of 64 bytes a
millisecond: the peak resident size above the values, each run read until its peak settles."""

import os
import re
import signal
import subprocess
import threading
import time
from pathlib import Path

from ..report import TSection, goal, note, table
from ..runner import farm_input, spread
from ..settings import MIB, QUICK, farm_binary, log
from . import TFigure

CROWDMEM_N = 50_000_000
CROWDMEM_WORKERS = [1, 500, 2000, 10000]
CROWDMEM_GOAL_WORKERS = {500, 2000, 10000}  # at most 16 MiB + 16 KiB per worker above 4N
CROWDMEM_READ, CROWDMEM_PERIOD = 64, 0.001  # the slow reader: 64 bytes every millisecond
CROWDMEM_SAMPLE = 0.02  # s between looks at the peak
CROWDMEM_QUIET = 5.0  # s without growth of the peak that end a run
CROWDMEM_LIMIT = 60.0  # s after which a run is ended anyway


def status_fields(pid):
    """VmHWM and VmRSS in bytes and Threads from /proc/<pid>/status, or None once it is gone."""
    try:
        text = Path(f"/proc/{pid}/status").read_text()
    except OSError:
        return None
    fields = dict(re.findall(r"^(VmHWM|VmRSS|Threads):\s+(\d+)", text, re.MULTILINE))
    if "VmHWM" not in fields:
        return None  # a zombie: its memory is gone
    return int(fields["VmHWM"]) * 1024, int(fields["VmRSS"]) * 1024, int(fields["Threads"])


def crowd_memory_run(farm, n, w):
    """One run into a pipe read CROWDMEM_READ bytes every CROWDMEM_PERIOD, ended when its peak
    resident size (VmHWM) has not grown for CROWDMEM_QUIET seconds, or at CROWDMEM_LIMIT seconds.
    The peak is read from /proc/<pid>/status just before the run is killed. Returns (peak bytes,
    most threads seen, seconds read, seconds to the last growth of the peak, state)."""
    proc = subprocess.Popen([farm], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            start_new_session=True)
    proc.stdin.write(farm_input(n, w, 1))
    proc.stdin.close()
    start = time.perf_counter()

    def read_slowly():
        fd, tick = proc.stdout.fileno(), start
        while os.read(fd, CROWDMEM_READ):
            tick += CROWDMEM_PERIOD
            pause = tick - time.perf_counter()
            if pause > 0:
                time.sleep(pause)

    reader = threading.Thread(target=read_slowly, daemon=True)
    reader.start()
    peak, threads, grown = 0, 0, start
    state = None
    try:
        while True:
            fields = status_fields(proc.pid)
            now = time.perf_counter()
            if fields is None or proc.poll() is not None:
                state = f"ended by itself, exit status {proc.wait()}"
                break
            if fields[0] > peak:
                peak, grown = fields[0], now
            threads = max(threads, fields[2])
            if now - grown >= CROWDMEM_QUIET:
                state = f"settled: no growth for {CROWDMEM_QUIET:.0f} s"
                break
            if now - start >= CROWDMEM_LIMIT:
                state = f"still growing at {CROWDMEM_LIMIT:.0f} s"
                break
            time.sleep(CROWDMEM_SAMPLE)
    finally:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait()
        reader.join()
        proc.stdout.close()
    return peak, threads, time.perf_counter() - start, grown - start, state


def measure(run):
    farm = farm_binary()
    runs = 1 if QUICK else 3
    values = 4 * CROWDMEM_N
    rows, goals = [], []
    for w in CROWDMEM_WORKERS:
        above, states = [], []
        for i in range(runs):
            log(f"crowdmem: W = {w}, run {i + 1} of {runs}, a reader of {CROWDMEM_READ} bytes "
                f"every {CROWDMEM_PERIOD * 1000:.0f} ms")
            peak, threads, seconds, grown, state = crowd_memory_run(farm, CROWDMEM_N, w)
            above.append((peak - values) / MIB)
            states.append(f"{state}; {threads} threads at most; last growth at {grown:.1f} s "
                          f"of {seconds:.1f} s")
        budget = (16 * MIB + 16 * 1024 * w) / MIB
        goal_here = w in CROWDMEM_GOAL_WORKERS
        rows.append([w, spread(above, 1), f"{budget:.1f}" if goal_here else "", "; ".join(states)])
        if goal_here:
            worst = max(above)
            goals.append(goal(f"W = {w}: at most 16 MiB + 16 KiB per worker = {budget:.1f} MiB "
                              f"above the values", worst <= budget, f"worst {worst:.1f} MiB",
                              summary="peak RSS above the values <= 16 MiB + 16 KiB per worker "
                                      "at W = " + ", ".join(
                                          str(n) for n in CROWDMEM_WORKERS
                                          if n in CROWDMEM_GOAL_WORKERS),
                              summary_value=f"{worst:.1f} of {budget:.1f} MiB"))
        if any(not s.startswith("settled") for s in states):
            goals.append(note(f"W = {w}: a run did not settle; its figure is the peak when it "
                              f"was ended"))
    return [TSection("crowdmem", "crowdmem", f"Memory with a crowd and a slow reader, "
             f"N = {CROWDMEM_N}, L = 1, {CROWDMEM_READ} bytes read every "
             f"{CROWDMEM_PERIOD * 1000:.0f} ms ({runs} run{'s' if runs > 1 else ''} per W)",
             table(["W", "peak RSS above the values (4N) MiB", "budget MiB", "runs"], rows),
             goals)]


FIGURE = TFigure("crowdmem", measure, ["farm"], threads=max(CROWDMEM_WORKERS))
