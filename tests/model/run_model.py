#!/usr/bin/env python3
"""Runs SPIN over the farming protocol's model (farm.pml): exhaustive searches of the clean model,
and the planted faults, each of which must be reported.

  run_model.py --work DIR clean --workers 3 --chunks 1-4 --lines 1-3
  run_model.py --work DIR progress --workers 1-2
  run_model.py --work DIR fault NO_SECOND_LOOK

Each configuration is generated (spin -a), compiled (cc -DSAFETY -DCOLLAPSE, optimised for the
large ones) and searched (pan -E), in a folder of its own under DIR. The progress search is the
same over the model without its watch (spin -DPROGRESS), compiled for non-progress cycles (cc -DNP)
and searched with pan -l: no state is a progress state, since every run of the model is finite, so
any cycle (a spin, a livelock) is reported. A clean search passes when pan reports no error and
no depth limit was hit; a fault passes when pan reports a violation of the property the fault
breaks (the model's header names them). One line per search: the configuration, the states stored
and explored, the depth and the time.

Exit status: 0 passed, 1 failed, 77 when SPIN or a C compiler is missing (ctest's
SKIP_RETURN_CODE), with the reason.
"""

from __future__ import annotations

import argparse
import os
import re
import shutil
import subprocess
import sys
import time

MODEL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "farm.pml")
SKIPPED = 77
DEPTH_LIMIT = 1_000_000

# The property each assertion of the model stands for, by the text pan prints for it.
PROPERTIES = [
    ("NoTouchAfterRelease", "!(released)"),
    ("NoWaitOnceGone", "(!(goneDone)||room[w])"),
    ("NoWaitHoldingChunk", "!(holding[w])"),
    ("NoLineUnannounced", "(cr[ci]==rd[ci])"),
    ("EndsFinishedOrReported", "(exited||(_nr_pr==1))"),
    ("ExactTotal", "(total=="),
    ("EveryLineOnce", "(written=="),
    ("LinesInOrder", "nextChunk)"),
    ("EveryRunEnds", "non-progress cycle"),
]

# Each planted fault: the configuration that shows it, and the properties it may break there
# (the first the search meets is reported). The faults of PROGRESS_FAULTS are searched for cycles.
PROGRESS_FAULTS = {"SPIN_FOR_ROOM"}
FAULTS = {
    "COUNT_REREAD": ("-DW=2 -DC=2 -DBL=1", ["NoTouchAfterRelease"]),
    "NO_ROOM_EVENT": ("-DW=1 -DC=2 -DBL=1", ["EndsFinishedOrReported"]),
    "ARM_AFTER_LOOK": ("-DW=1 -DC=2 -DBL=1", ["NoLineUnannounced"]),
    "RESERVE_AFTER_TICKET": ("-DW=1 -DC=2 -DBL=1", ["NoWaitHoldingChunk"]),
    "NO_WAKE_IN_UNREGISTER": ("-DW=2 -DC=2 -DBL=1 -DFAILS=0",
                              ["NoLineUnannounced", "EveryLineOnce"]),
    "NO_SECOND_LOOK": ("-DW=1 -DC=2 -DBL=1", ["EndsFinishedOrReported", "NoWaitOnceGone"]),
    "HOLD_GOES_AT_ONCE": ("-DW=2 -DC=2 -DBL=1",
                          ["NoTouchAfterRelease", "EveryLineOnce", "ExactTotal"]),
    "NO_WAKE_FOR_ROOM": ("-DW=1 -DC=2 -DBL=1 -DFAILS=0", ["EndsFinishedOrReported"]),
    "STOP_ONLY_AFTER_A_WAKE": ("-DW=2 -DC=2 -DBL=1", ["EndsFinishedOrReported"]),
    "WAIT_THOUGH_DUE": ("-DW=2 -DC=2 -DBL=1 -DFAILS=0",
                        ["NoLineUnannounced", "EndsFinishedOrReported"]),
    "SPIN_FOR_ROOM": ("-DW=1 -DC=2 -DBL=1 -DFAILS=0", ["EveryRunEnds"]),
    # The hand-out in runs: three lines of a block make room for a run of two chunks.
    "RUN_OUT_OF_ORDER": ("-DW=1 -DC=2 -DBL=3 -DFAILS=0",
                         ["LinesInOrder", "EveryLineOnce", "EndsFinishedOrReported"]),
    "RUN_ROOM_FOR_ONE": ("-DW=1 -DC=4 -DBL=3 -DFAILS=0", ["NoWaitHoldingChunk"]),
}


def number_range(text: str) -> list[int]:
    first, _, last = text.partition("-")
    return list(range(int(first), int(last or first) + 1))


def property_of(message: str) -> str:
    for name, pattern in PROPERTIES:
        if pattern in message:
            return name
    return "?"


class Search:
    def __init__(self, spin: str, cc: str, work: str, name: str, defines: list[str],
                 large: bool = False, progress: bool = False):
        self.spin, self.cc, self.name, self.progress = spin, cc, name, progress
        self.defines = ["-DPROGRESS", *defines] if progress else defines
        # A large search pays for an optimised pan (its pan.c takes ten times as long to compile),
        # and for a hash table of about the states to come: pan does not grow it.
        self.optimise = "-O2" if large else "-O0"
        self.hash_bits = 26 if large else 22
        self.folder = os.path.join(work, name)

    def run(self) -> tuple[str, dict]:
        """Returns pan's output and what was read from it."""
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(self.folder)
        shutil.copy(MODEL, self.folder)
        subprocess.run([self.spin, "-a", *self.defines, "farm.pml"], cwd=self.folder, check=True,
                       stdout=subprocess.DEVNULL)
        mode = "-DNP" if self.progress else "-DSAFETY"
        subprocess.run([self.cc, self.optimise, mode, "-DCOLLAPSE", "-o", "pan", "pan.c"],
                       cwd=self.folder, check=True)
        start = time.monotonic()
        # -E: the model's watch stands for the check of end states; -l: non-progress cycles.
        search = "-l" if self.progress else "-E"
        done = subprocess.run(["./pan", search, f"-m{DEPTH_LIMIT}", f"-w{self.hash_bits}"],
                              cwd=self.folder,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        seconds = time.monotonic() - start
        output = done.stdout
        facts = {"seconds": seconds}
        # pan writes large counts as 1.2345e+08.
        for key, pattern in (("errors", r"errors: (\d+)"),
                             ("stored", r"([\d.e+]+) states, stored"),
                             ("transitions", r"([\d.e+]+) transitions"),
                             ("depth", r"depth reached (\d+)")):
            found = re.search(pattern, output)
            facts[key] = int(float(found.group(1))) if found else None
        violation = re.search(r"^pan:1: (.*)$", output, re.MULTILINE)
        facts["violation"] = violation.group(1) if violation else ""
        facts["depth_hit"] = "max search depth too small" in output
        return output, facts


def describe(name: str, facts: dict) -> str:
    return (f"{name}: {facts['stored']} states stored, {facts['transitions']} transitions, "
            f"depth {facts['depth']}, {facts['seconds']:.1f} s")


def tools(arguments) -> tuple[str, str] | None:
    spin = arguments.spin or shutil.which("spin")
    cc = arguments.cc or shutil.which("cc") or shutil.which("gcc")
    if not spin:
        print("SKIP: spin not found (Debian: spin)")
        return None
    if not cc:
        print("SKIP: no C compiler for SPIN's pan.c (Debian: gcc)")
        return None
    return spin, cc


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--work", required=True, help="folder for the generated searches")
    parser.add_argument("--spin", help="the spin program (default: spin on PATH)")
    parser.add_argument("--cc", help="the C compiler for pan.c (default: cc on PATH)")
    commands = parser.add_subparsers(dest="command", required=True)
    clean = commands.add_parser("clean", help="exhaustive searches of the clean model")
    clean.add_argument("--workers", default="1-3", help="W, a number or a range (1-3)")
    clean.add_argument("--chunks", default="1-4", help="C, a number or a range (1-4)")
    clean.add_argument("--lines", default="1-3",
                       help="lines a block holds, a number or a range (3: runs of two chunks)")
    clean.add_argument("--fails", type=int, default=1, help="failures a run may have")
    progress = commands.add_parser("progress", help="searches of the clean model for cycles")
    progress.add_argument("--workers", default="1-2", help="W, a number or a range (1-2)")
    progress.add_argument("--chunks", default="1-4", help="C, a number or a range (1-4)")
    progress.add_argument("--lines", default="1-3",
                          help="lines a block holds, a number or a range (3: runs of two chunks)")
    progress.add_argument("--fails", type=int, default=1, help="failures a run may have")
    fault = commands.add_parser("fault", help="a planted fault, which must be reported")
    fault.add_argument("name", choices=sorted(FAULTS))
    arguments = parser.parse_args()

    found = tools(arguments)
    if found is None:
        return SKIPPED
    spin, cc = found
    os.makedirs(arguments.work, exist_ok=True)

    if arguments.command == "fault":
        defines, breaks = FAULTS[arguments.name]
        name = f"fault-{arguments.name}"
        search = Search(spin, cc, arguments.work, name, [f"-D{arguments.name}", *defines.split()],
                        progress=arguments.name in PROGRESS_FAULTS)
        output, facts = search.run()
        broken = property_of(facts["violation"])
        print(f"{describe(name, facts)} ({defines}): {facts['violation'] or 'no violation'}")
        if facts["errors"] and broken in breaks:
            print(f"{arguments.name}: reported, as it must be: {broken}")
            return 0
        print(output)
        print(f"{arguments.name}: FAILED: expected a violation of {' or '.join(breaks)}, "
              f"found {broken if facts['errors'] else 'none'}")
        return 1

    failed = 0
    total_states, total_seconds = 0, 0.0
    for workers in number_range(arguments.workers):
        for chunks in number_range(arguments.chunks):
            for lines in number_range(arguments.lines):
                progress = arguments.command == "progress"
                name = f"{'progress-' if progress else ''}W{workers}-C{chunks}-BL{lines}"
                search = Search(spin, cc, arguments.work, name,
                                [f"-DW={workers}", f"-DC={chunks}", f"-DBL={lines}",
                                 f"-DFAILS={arguments.fails}"], workers == 3 and chunks >= 2,
                                progress)
                output, facts = search.run()
                total_states += facts["stored"] or 0
                total_seconds += facts["seconds"]
                good = facts["errors"] == 0 and not facts["depth_hit"] and facts["stored"]
                print(describe(name, facts) + ("" if good else ": FAILED"), flush=True)
                if not good:
                    failed += 1
                    print(output)
                    if facts["violation"]:
                        print(f"{name}: {property_of(facts['violation'])} violated; the trail: "
                              f"cd {search.folder} && spin -t -p {' '.join(search.defines)} "
                              "farm.pml")
                    if facts["depth_hit"]:
                        print(f"{name}: the depth limit {DEPTH_LIMIT} was hit")
                else:
                    shutil.rmtree(search.folder, ignore_errors=True)
    print(f"{total_states} states in {total_seconds:.1f} s; {failed} configurations failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
