"""gather: N = 10^6, W = 8, L = 8: the write calls that put standard output out, farm.exe of each
width under Wine against the Linux farm, counted with perf on the raw system-call tracepoints."""

import os
import re
import shutil
import statistics
import subprocess
import tempfile
from pathlib import Path

from ..lines import TLineRun
from ..report import TSection, goal, table
from ..runner import WINDOWS_TRIPLETS, farm_input, have_program, spread
from ..settings import CHUNK, QUICK, farm_binary, log
from ..windows import wine_command, wine_ready, wine_tools
from . import TFigure

GATHER_N, GATHER_W, GATHER_L = 1_000_000, 8, 8
GATHER_GOAL = 1.2  # the Windows program's writes against the Linux program's


def can_trace():
    """Whether perf may open the raw system-call tracepoints (root, or a low enough
    kernel.perf_event_paranoid with tracefs readable)."""
    if not shutil.which("perf"):
        return False
    trial = subprocess.run(["perf", "stat", "-x,", "-e", "raw_syscalls:sys_enter", "--", "true"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return trial.returncode == 0


# The system calls that write to a pipe, by the numbers of the caller's width: write and writev
# of x86-64, and of i386 for a 32-bit program under the 32-bit Wine, whose calls go through the
# compatibility entry (the per-call tracepoints syscalls:sys_enter_write and the like do not see
# those; the raw ones do).
WRITE_CALLS = {64: (1, 20), 32: (4, 146)}


def descendants(pid):
    """pid's processes below it, children first."""
    found, todo = [], [pid]
    while todo:
        parent = todo.pop()
        for task in Path(f"/proc/{parent}/task").glob("*"):
            try:
                children = [int(c) for c in (task / "children").read_text().split()]
            except OSError:
                continue
            found += children
            todo += children
    return found


def pipe_ends(pids, inode):
    """(pid, fd) of every descriptor of pids that is the pipe of this inode."""
    ends = set()
    for pid in pids:
        for fd in Path(f"/proc/{pid}/fd").glob("*"):
            try:
                if os.readlink(fd) == f"pipe:[{inode}]":
                    ends.add((pid, int(fd.name)))
            except OSError:
                pass
    return ends


def counted_writes(argv, stdin, width, limit=600):
    """The write calls that put standard output out in one run of argv, and their bytes.

    The run goes under perf record, which takes the raw system-call tracepoints (entry and exit)
    of write and writev, filtered in the kernel by number, of every thread of every process of
    the run. Its standard output is a pipe that this script reads as fast as it can. When the
    "Press [Enter]" line has been read, all output is written and the processes still run: the
    descriptors of the run's processes that are that pipe are taken from /proc/<pid>/fd (the
    Linux farm: its descriptor 1; farm.exe under Wine: the unix descriptor that Wine's server
    handed it for the standard-output handle, besides the 1 it inherited). Then the Enter goes
    in. Only the calls on those descriptors count, made after the process's last exec (before
    it, the same process is cmake/wine-run.sh, whose descriptor 1 may be the pipe or, for a
    moment, /dev/null), and the count stands only when their bytes written add up to exactly
    the bytes read from the pipe and perf lost no event.

    Returns (calls, bytes written by them, bytes read, lost events, exit status)."""
    calls = WRITE_CALLS[width]
    selection = " || ".join(f"id == {n}" for n in calls)
    ends = set()
    read_end, write_end = os.pipe()
    inode = os.fstat(read_end).st_ino
    with tempfile.TemporaryDirectory(prefix="farm-bench-perf-") as folder:
        data = Path(folder) / "perf.data"
        command = ["perf", "record", "-q", "--mmap-pages=16M", "-o", str(data),
                   "-e", "raw_syscalls:sys_enter", "--filter", selection,
                   "-e", "raw_syscalls:sys_exit", "--filter", selection, "--", *argv]

        def at_prompt(proc):
            ends.update(pipe_ends(descendants(proc.pid), inode))

        run = TLineRun(command, stdin, limit=limit, at_prompt=at_prompt,
                       pipe=(read_end, write_end))
        if run.status is None:
            return 0, 0, run.bytes, 0, None
        stats = subprocess.run(["perf", "report", "-i", str(data), "--stats"],
                               capture_output=True, text=True).stdout
        lost = sum(int(n) for n in re.findall(r"LOST\w* events:\s+(\d+)", stats))
        script = subprocess.run(["perf", "script", "-i", str(data), "-F", "pid,tid,event,trace",
                                 "--show-task-events"],
                                capture_output=True, text=True, check=True).stdout
    fds = {pid: {fd for p, fd in ends if p == pid} for pid, _ in ends}
    entered = {}  # tid: whether its call in progress is on the pipe
    counted = {}  # pid: [calls, bytes] since its last exec
    for line in script.splitlines():
        match = re.match(r"\s*(\d+)/(\d+)\s+(?:(PERF_RECORD_COMM exec)|raw_syscalls:sys_"
                         r"(enter|exit):\s+NR (\d+) (?:\(([0-9a-f]+),|= (-?\d+)))", line)
        if not match:
            continue
        pid, tid = int(match[1]), int(match[2])
        if match[3]:
            counted[pid] = [0, 0]
            continue
        if int(match[5]) not in calls:
            continue
        if match[4] == "enter":
            entered[tid] = int(match[6], 16) in fds.get(pid, ())
            if entered[tid]:
                counted.setdefault(pid, [0, 0])[0] += 1
        elif entered.pop(tid, False) and int(match[7]) > 0:
            counted[pid][1] += int(match[7])
    count = sum(c for c, _ in counted.values())
    written = sum(b for _, b in counted.values())
    return count, written, run.bytes, lost, run.status


def measure(run):
    runs = 3 if QUICK else 5
    programs = [("Linux", [farm_binary()], 64)]
    programs += [(f"Windows {width}-bit under Wine", wine_command(width), width)
                 for width in WINDOWS_TRIPLETS]
    for width in WINDOWS_TRIPLETS:
        wine_ready(width)
    counts = {name: [] for name, _, _ in programs}
    faults = []
    for i in range(runs):
        order = programs if i % 2 == 0 else list(reversed(programs))
        log(f"gather: round {i + 1} of {runs}, N = {GATHER_N}, W = {GATHER_W}, L = {GATHER_L}")
        for name, argv, width in order:
            calls, written, read, lost, status = counted_writes(
                argv, farm_input(GATHER_N, GATHER_W, GATHER_L), width)
            if status != 0 or lost or written != read:
                faults.append(f"{name}, round {i + 1}: exit status {status}, {lost} events lost, "
                              f"{written} bytes written by the calls counted, {read} read")
                counts[name].append(None)
            else:
                counts[name].append(calls)
    linux = counts["Linux"]
    rows, goals = [], []
    for name, _, _ in programs:
        good = [c for c in counts[name] if c is not None]
        ratio = [c / b for c, b in zip(counts[name], linux) if c is not None and b is not None]
        rows.append([name, spread(good, 0) if good else "", spread(ratio, 2) if ratio else "",
                     f"{GATHER_N // CHUNK * 2 / statistics.median(good):.1f}" if good else ""])
        if name != "Linux":
            m = statistics.median(ratio) if ratio else float("inf")
            goals.append(goal(f"{name}: at most {GATHER_GOAL:.1f}x the Linux program's writes, "
                              f"median of the paired ratios", m <= GATHER_GOAL, f"{m:.2f}"))
    goals.append(goal("every count verified (its calls wrote exactly the bytes read, no event "
                      "lost)", not faults, missed="; ".join(faults)))
    return [TSection("gather", "gather", f"Writes to standard output, N = {GATHER_N}, "
             f"W = {GATHER_W}, L = {GATHER_L} ({runs} rounds, the order alternating)",
             table(["program", "write calls", "against Linux (paired)",
                    "progress lines per write (median)"], rows), goals)]


def tools():
    return wine_tools() + [
        ("perf", have_program("perf"), "linux-perf"),
        ("perf's access to the raw_syscalls tracepoints", can_trace,
         "linux-perf; then run as root, or set kernel.perf_event_paranoid=-1 and make "
         "/sys/kernel/tracing readable")]


FIGURE = TFigure("gather", measure, ["farm"], tools, windows=True)
