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

Usage: farm_win32.py --program farm.exe [--runner "..."] [--line-break crlf]
                     [--alone-program farm_alone_on_console.exe] [unittest args]
(the options of tests/e2e/farmrun.py; the program is run where it lies). Test classes can be
named as unittest arguments, e.g. ManyWorkersTests.
"""

from __future__ import annotations

import argparse
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

import farmcheck  # noqa: E402
import farmrun  # noqa: E402

FARM: farmrun.Farm
OPTIONS: argparse.Namespace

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


def main() -> int:
    global FARM, OPTIONS
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    farmrun.add_arguments(parser)
    parser.add_argument("--alone-program", metavar="PATH",
                        help="the test program farm_alone_on_console, for FailurePauseTests")
    options, rest = parser.parse_known_args()
    OPTIONS = options
    FARM = farmrun.Farm.from_arguments(options)
    program = unittest.main(argv=[sys.argv[0], *rest], exit=False)
    return 0 if program.result.wasSuccessful() and program.result.testsRun > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
