#!/usr/bin/env python3
"""Checks of the Windows program that its address space makes:

- StorageLimitTests (the 32-bit program only): the storage for N values, 4 x N bytes, must be
  worked out without overflow. Counts whose 4 x N wraps around 32 bits to a small number
  (N = $40000000 wraps to 0, $40000001 to 4) must not get that small block; like every count
  whose storage cannot be had, they end in "Out of memory" with exit status 1, after the status
  lines up to "Generating values...".
- ManyWorkersTests: 1500 workers fit, also in a 32-bit address space, where a stack reserve of
  2 MiB for each let fewer than 500 be created.
- FailurePauseTests (with --alone-program): a failure in a console window of the program's own
  is followed by "Press [Enter] to continue..." on standard error and one read line before the
  window can close; anywhere else the report comes alone and the program ends at once. Wine gives
  no program a console of its own here, so the test program farm_alone_on_console is told how
  many processes share its console (its argument) and asks nobody else.
- AliveAtOnceTests: a crowd of busy workers, near what the 32-bit address space holds under Wine,
  is all alive at once, every line right; in the 32-bit program, a crowd past it ends with the
  thread failure (docs/WINDOWS.md, "How many workers fit").

Usage: farm_win32.py --program farm.exe [--runner "..."] [--line-break crlf] [--address-bits 32]
                     [--alone-program farm_alone_on_console.exe] [unittest args]
(the options of tests/e2e/farmrun.py; the program is run where it lies). Test classes can be
named as unittest arguments, e.g. ManyWorkersTests.
"""

from __future__ import annotations

import argparse
import os
import re
import resource
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

import farmcheck  # noqa: E402
import farmrun  # noqa: E402

FARM: farmrun.Farm
OPTIONS: argparse.Namespace

ADDRESS_BITS = 32

# (entry typed for N, why it matters)
STORAGE_ROWS = [
    ("2147483647", "the largest count: 4 x N wraps to 0xFFFFFFFC"),
    ("$40000000", "4 x N is 4 GiB exactly and wraps to 0"),
    ("$40000001", "4 x N wraps to 4 bytes"),
    ("$40000040", "4 x N wraps to 256 bytes, less than one chunk"),
    ("$3FFFFFFF", "4 x N is 4 GiB - 4: fits 32 bits, never a 32-bit address space"),
]


class StorageLimitTests(unittest.TestCase):
    def test_counts_whose_storage_cannot_be_had_end_in_out_of_memory(self):
        for entry, why in STORAGE_ROWS:
            with self.subTest(N=entry, why=why):
                result = FARM.run(FARM.entries(entry, "2", "1", ""), timeout=60)
                self.assertIsNone(result.signal, result.describe())
                self.assertEqual(result.returncode, 1, result.describe())
                farmcheck.check_failure_report(result.stderr, "out of memory",
                                               re.compile("Out of memory"), FARM.line_break)
                self.assertEqual(farmcheck.decode(result.stdout),
                                 farmcheck.expected_start("generating", FARM.line_break))


class ManyWorkersTests(unittest.TestCase):
    def test_fifteen_hundred_workers_run_whole(self):
        # Enough values that hundreds of workers are still at work while the last ones are
        # employed, and busy work cheap enough that the run takes seconds.
        counts = farmcheck.Counts(values=10_000_000, workers=1500, level=1)
        result = FARM.run(FARM.entries(str(counts.values), str(counts.workers),
                                       str(counts.level), ""), timeout=240)
        self.assertEqual((result.returncode, result.stderr), (0, b""), result.describe())
        report = farmcheck.check_run(result.stdout, counts, FARM.line_break)
        self.assertEqual(report.total, 50_000_005_000_000)


# (processes on the console, standard input, whether the failure pauses, why it matters)
PAUSE_ROWS = [
    (1, "pipe", True, "a window of its own: the report stays until Enter"),
    (1, "end of input", True, "a window of its own, input at its end: the pause ends at once"),
    (1, "closed", True, "a window of its own, input unreadable (the failure itself): no hang"),
    (2, "pipe", False, "a shell's console: nothing changes"),
    (0, "pipe", False, "no console at all (a pipe, a service): nothing changes"),
]


class FailurePauseTests(unittest.TestCase):
    def test_a_failure_pauses_only_in_a_console_window_of_its_own(self):
        if not OPTIONS.alone_program:
            self.skipTest("no --alone-program given")
        farm = farmrun.Farm(OPTIONS.alone_program, OPTIONS.runner, OPTIONS.line_break,
                            OPTIONS.timeout_scale)
        line_break = farm.line_break.encode()
        pause = (farmcheck.PRESS_ENTER + farm.line_break).encode()
        for processes, stdin, pauses, why in PAUSE_ROWS:
            with self.subTest(processes=processes, stdin=stdin, why=why), \
                    open(os.devnull, "wb") as nowhere, open("/dev/full", "wb") as full:
                # Standard output full: the first prompt fails (an input row fails at its read).
                given = {"pipe": subprocess.PIPE, "end of input": subprocess.DEVNULL,
                         "closed": farmrun.CLOSED}[stdin]

                def talk(child: subprocess.Popen, deadline: float) -> bytes:
                    seen = farmrun.read_until(child.stderr, deadline,
                                              lambda text: text.count(line_break) >= 2,
                                              end_ok=True)
                    if pauses and stdin == "pipe":
                        # Still there until the line comes: a program that did not pause would
                        # have ended right after its report.
                        with self.assertRaises(subprocess.TimeoutExpired):
                            child.wait(timeout=2 * farm.timeout_scale)
                        child.stdin.write(b"\n")
                        child.stdin.close()
                    return farmrun.read_until(child.stderr, deadline, seen=seen)

                result = farm.run_talking(talk, timeout=120, watched="stderr", stdin=given,
                                          stdout=nowhere if stdin == "closed" else full,
                                          stderr=subprocess.PIPE,
                                          command=farm.command() + [str(processes)])
                stderr = result.stderr
                self.assertEqual(result.returncode, 1, stderr)
                kind = "input error" if stdin == "closed" else "output error"
                report, _, rest = stderr.partition(line_break)
                farmcheck.check_failure_report(report + line_break, kind, re.compile(".+"),
                                               farm.line_break)
                self.assertEqual(rest, pause if pauses else b"", stderr)



# Wine keeps four file descriptors for each thread, and a few of its own: a thread it cannot give
# them is ended before it runs, though CreateThread has succeeded. It raises the soft limit of its
# process to the hard one. About 20 of its own were measured (494 threads at a hard limit of 2000,
# 995 at 4000); 64 leaves room.
WINE_DESCRIPTORS_PER_THREAD = 4
WINE_DESCRIPTORS_OF_ITS_OWN = 64


def threads_the_descriptors_allow() -> int:
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    if hard == resource.RLIM_INFINITY:
        return sys.maxsize
    return (hard - WINE_DESCRIPTORS_OF_ITS_OWN) // WINE_DESCRIPTORS_PER_THREAD


class AliveAtOnce:
    """Follows the worker reports of a run as they come and tells when every worker has been
    alive at one moment. A worker is alive from the hand-out of its first chunk to that of its
    last; chunks are handed out in storage order and known by their sums (all distinct when N is a
    multiple of 100), and each worker reports its own in the order it took them. All of them were
    alive at once when the chunk that the last worker to begin took first was handed out no later
    than the last chunk of every worker."""

    def __init__(self, counts: farmcheck.Counts):
        self.workers = counts.workers
        chunks = farmcheck.chunks_of(counts.values)
        self.number_of = {farmcheck.chunk_sum(first, last): number
                          for number, (first, last) in enumerate(chunks)}
        self.first: dict[str, int] = {}
        self.last: dict[str, int] = {}
        self.latest_first: int | None = None  # once every worker has begun
        self.behind: set[str] = set()  # workers whose last chunk so far came before it

    def take(self, worker: str, chunk_sum: int) -> None:
        number = self.number_of[chunk_sum]
        self.first.setdefault(worker, number)
        self.last[worker] = number
        if self.latest_first is None:
            if len(self.first) == self.workers:
                self.latest_first = max(self.first.values())
                self.behind = {w for w, last in self.last.items() if last < self.latest_first}
        elif number >= self.latest_first:
            self.behind.discard(worker)

    def shown(self) -> bool:
        return self.latest_first is not None and not self.behind

    def describe(self) -> str:
        if self.latest_first is None:
            return f"{len(self.first)} of {self.workers} workers reported a chunk"
        return (f"{len(self.behind)} workers took their last chunk before the last worker to "
                f"begin took its first (number {self.latest_first})")


class AliveAtOnceTests(unittest.TestCase):
    # By the program's width. Under Wine a thread takes 3 MiB of the 32-bit program's 4 GiB: 1261
    # workers fit beside 10^7 values (40 MB, the room of some 13 threads), and 1200 stay clear of
    # that. The 64-bit program holds as many as the open-file limit allows (docs/WINDOWS.md), some
    # 5000 here, but employing that many busy workers under Wine takes minutes; it runs the same
    # crowd. Level 32 keeps each worker on a chunk for milliseconds. Here the last of the 1200
    # began with chunk 7500 to 19200 (32-bit) and 35800 to 42400 (64-bit), so 10^5 and 3 x 10^5
    # chunks keep every worker busy well past that moment.
    ALIVE = {32: farmcheck.Counts(values=10_000_000, workers=1200, level=32),
             64: farmcheck.Counts(values=30_000_000, workers=1200, level=32)}
    # Past the 3 MiB a thread of the 32-bit program takes under Wine: at most 1285 threads fit.
    PAST_THE_ADDRESS_SPACE = farmcheck.Counts(values=10_000_000, workers=1400, level=32)

    def test_a_crowd_of_busy_workers_is_alive_at_once(self):
        # The run is ended once every worker has been alive at one moment: a whole run takes
        # several times as long, how long as the machine's load goes, and what the run printed
        # until then is checked line by line, in its place.
        counts = self.ALIVE[ADDRESS_BITS]
        # Fewer where the file descriptors would not do for them all (see above).
        workers = min(counts.workers, threads_the_descriptors_allow())
        counts = farmcheck.Counts(counts.values, workers, counts.level)
        alive = AliveAtOnce(counts)
        stdout = bytearray()
        stderr = bytearray()
        seen = threading.Event()  # every worker alive at once, or the end of the output
        line_break = FARM.line_break.encode("ascii")

        def read_output() -> None:
            for line in child.stdout:
                stdout.extend(line)
                match = farmcheck.WORKER_REPORTED.fullmatch(line.rstrip(line_break).decode("ascii"))
                # A sum of no chunk is left to the check of the output below.
                if match and int(match.group(2)) in alive.number_of:
                    alive.take(match.group(1), int(match.group(2)))
                    if alive.shown():
                        break
            seen.set()

        with FARM.start() as child:
            readers = [threading.Thread(target=read_output),
                       threading.Thread(target=lambda: stderr.extend(child.stderr.read()))]
            try:
                for reader in readers:
                    reader.start()
                child.stdin.write(FARM.entries(str(counts.values), str(counts.workers),
                                               str(counts.level), ""))
                child.stdin.close()
                seen.wait(600 * FARM.timeout_scale)
            finally:
                FARM.kill(child)
                for reader in readers:
                    reader.join()
        self.assertEqual(bytes(stderr), b"", f"exit status {child.returncode}")
        farmcheck.check_partial_run(bytes(stdout), counts, FARM.line_break)
        self.assertTrue(alive.shown(), f"not all alive at once before the run ended or 600 s "
                                       f"passed: {alive.describe()}")

    def test_a_crowd_past_the_address_space_ends_with_the_thread_failure(self):
        if ADDRESS_BITS != 32:
            self.skipTest("the 64-bit address space does not run out of room for threads")
        counts = self.PAST_THE_ADDRESS_SPACE
        if threads_the_descriptors_allow() <= counts.workers:
            self.skipTest("the open-file limit would bind before the address space, and past "
                          "it Wine ends threads that CreateThread has created (docs/WINDOWS.md)")
        result = FARM.run(FARM.entries(str(counts.values), str(counts.workers),
                                       str(counts.level), ""), timeout=300)
        self.assertIsNone(result.signal, result.describe())
        self.assertEqual(result.returncode, 1, result.describe())
        farmcheck.check_failure_report(result.stderr, "thread error",
                                       re.compile("Thread creation error: Not enough memory"),
                                       FARM.line_break)
        # What was printed before the failure is a right beginning of the run, in whole lines,
        # with workers already at work.
        report = farmcheck.check_partial_run(result.stdout, counts, FARM.line_break)
        self.assertTrue(result.stdout.endswith(FARM.line_break.encode("ascii")), result.describe())
        self.assertIsNone(report.total, result.describe())
        self.assertGreater(len(report.worker_ids), 0, result.describe())


def main() -> int:
    global FARM, OPTIONS, ADDRESS_BITS
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    farmrun.add_arguments(parser)
    parser.add_argument("--alone-program", metavar="PATH",
                        help="the test program farm_alone_on_console, for FailurePauseTests")
    parser.add_argument("--address-bits", type=int, choices=(32, 64), default=32,
                        help="the program's width (default 32)")
    options, rest = parser.parse_known_args()
    OPTIONS = options
    FARM = farmrun.Farm.from_arguments(options)
    ADDRESS_BITS = options.address_bits
    program = unittest.main(argv=[sys.argv[0], *rest], exit=False)
    return 0 if program.result.wasSuccessful() and program.result.testsRun > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
