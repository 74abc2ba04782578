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
- AliveAtOnceTests (with --crowd-gate-program): a crowd of busy workers, near what the 32-bit
  address space holds under Wine, is all alive at once, every line right; in the 32-bit program,
  a crowd past it ends with the thread failure (docs/WINDOWS.md, "How many workers fit"). The
  test program farm_crowd_gate holds the workers at a gate, so that each moment comes whatever
  the machine's speed.

Usage: farm_win32.py --program farm.exe [--runner "..."] [--line-break crlf] [--address-bits 32]
                     [--alone-program farm_alone_on_console.exe]
                     [--crowd-gate-program farm_crowd_gate.exe] [unittest args]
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


def first_chunks_taken_by(stdout: bytes, counts: farmcheck.Counts, line_break: str
                          ) -> dict[int, str]:
    """Chunks 0 to W - 1 (known by their sums, all distinct when N is a multiple of 100) and the
    worker that reported each, from a run's output."""
    chunks = farmcheck.chunks_of(counts.values)
    number_of = {farmcheck.chunk_sum(first, last): number
                 for number, (first, last) in enumerate(chunks)}
    taker = {}
    for line in farmcheck.decode(stdout).split(line_break):
        match = farmcheck.WORKER_REPORTED.fullmatch(line)
        if match and number_of.get(int(match.group(2)), counts.workers) < counts.workers:
            taker[number_of[int(match.group(2))]] = match.group(1)
    return taker


class AliveAtOnceTests(unittest.TestCase):
    # By the program's width. Under Wine a thread takes 3 MiB of the 32-bit program's 4 GiB: 1261
    # workers fit beside 10^7 values (40 MB, the room of some 13 threads), and 1200 stay clear of
    # that. The 64-bit program holds as many as the open-file limit allows (docs/WINDOWS.md), some
    # 5000 here; it runs the same crowd.
    ALIVE = {32: farmcheck.Counts(values=10_000_000, workers=1200, level=1),
             64: farmcheck.Counts(values=10_000_000, workers=1200, level=1)}
    # Past the 3 MiB a thread of the 32-bit program takes under Wine: at most 1285 threads fit.
    # Level 32 keeps the one worker at work on a chunk for milliseconds.
    PAST_THE_ADDRESS_SPACE = farmcheck.Counts(values=10_000_000, workers=1400, level=32)

    def setUp(self):
        if not OPTIONS.crowd_gate_program:
            self.skipTest("no --crowd-gate-program given")
        self.gate = farmrun.Farm(OPTIONS.crowd_gate_program, OPTIONS.runner, OPTIONS.line_break,
                                 OPTIONS.timeout_scale)

    def test_a_crowd_of_busy_workers_is_alive_at_once(self):
        # Employing a crowd of busy workers under Wine takes from seconds to many minutes, as the
        # machine's cores and load go, and the first ones may finish every chunk before the last
        # one has begun. At the gate each worker holds its first chunk until the whole crowd holds
        # one: the moment comes on any machine, and then chunks 0 to W - 1 are reported by W
        # different workers. The run goes on to its end, every line checked.
        counts = self.ALIVE[ADDRESS_BITS]
        # Fewer where the file descriptors would not do for them all (see above), said as such.
        allowed = threads_the_descriptors_allow()
        workers = min(counts.workers, allowed)
        print(f"\n  crowd: {workers} workers (the open-file limit "
              f"{resource.getrlimit(resource.RLIMIT_NOFILE)[1]} allows {allowed} under Wine)",
              file=sys.stderr)
        counts = farmcheck.Counts(counts.values, workers, counts.level)
        result = self.gate.run(self.gate.entries(str(counts.values), str(counts.workers),
                                                 str(counts.level), ""), timeout=300,
                               command=self.gate.command() + ["together", str(counts.workers)])
        self.assertEqual((result.returncode, result.stderr), (0, b""), result.describe())
        report = farmcheck.check_run(result.stdout, counts, self.gate.line_break)
        self.assertEqual(report.total, farmcheck.total_of(counts.values))
        taker = first_chunks_taken_by(result.stdout, counts, self.gate.line_break)
        self.assertEqual(len(taker), counts.workers, result.describe())
        self.assertEqual(len(set(taker.values())), counts.workers,
                         f"the crowd's first {counts.workers} chunks went to "
                         f"{len(set(taker.values()))} workers only: not all were alive at once")

    def test_a_crowd_past_the_address_space_ends_with_the_thread_failure(self):
        if ADDRESS_BITS != 32:
            self.skipTest("the 64-bit address space does not run out of room for threads")
        counts = self.PAST_THE_ADDRESS_SPACE
        if threads_the_descriptors_allow() <= counts.workers:
            self.skipTest("the open-file limit would bind before the address space, and past "
                          "it Wine ends threads that CreateThread has created (docs/WINDOWS.md)")
        # A busy crowd that fills the address space takes minutes to employ on 2 busy cores. At
        # the gate one worker works and the others wait at their start, alive but idle, and the
        # second is employed only once the first has reported a chunk: the employing fails with
        # a worker's lines out, on any machine.
        gate = self.gate
        result = gate.run(gate.entries(str(counts.values), str(counts.workers), str(counts.level),
                                       ""), timeout=300, command=gate.command() + ["one-at-work"])
        self.assertIsNone(result.signal, result.describe())
        self.assertEqual(result.returncode, 1, result.describe())
        farmcheck.check_failure_report(result.stderr, "thread error",
                                       re.compile("Thread creation error: Not enough memory"),
                                       gate.line_break)
        # What was printed before the failure is a right beginning of the run, in whole lines,
        # with a worker already at work.
        report = farmcheck.check_partial_run(result.stdout, counts, gate.line_break)
        self.assertTrue(result.stdout.endswith(gate.line_break.encode("ascii")), result.describe())
        self.assertIsNone(report.total, result.describe())
        self.assertGreater(len(report.worker_ids), 0, result.describe())


def main() -> int:
    global FARM, OPTIONS, ADDRESS_BITS
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    farmrun.add_arguments(parser)
    parser.add_argument("--alone-program", metavar="PATH",
                        help="the test program farm_alone_on_console, for FailurePauseTests")
    parser.add_argument("--crowd-gate-program", metavar="PATH",
                        help="the test program farm_crowd_gate, for AliveAtOnceTests")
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
