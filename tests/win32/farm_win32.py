#!/usr/bin/env python3
"""Checks of the Windows program that its address space makes:

- StorageLimitTests (the 32-bit program only): the storage for N values, 4 x N bytes, must be
  worked out without overflow. Counts whose 4 x N wraps around 32 bits to a small number
  (N = $40000000 wraps to 0, $40000001 to 4) must not get that small block; like every count
  whose storage cannot be had, they end in "Out of memory" with exit status 1, after the status
  lines up to "Generating values...".
- ManyWorkersTests: 1500 workers fit, also in a 32-bit address space, where a stack reserve of
  2 MiB for each let fewer than 500 be created.

Usage: farm_win32.py --program farm.exe [--runner "..."] [--line-break crlf] [unittest args]
(the options of tests/e2e/farmrun.py; the program is run where it lies). Test classes can be
named as unittest arguments, e.g. ManyWorkersTests.
"""

from __future__ import annotations

import argparse
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

import farmcheck  # noqa: E402
import farmrun  # noqa: E402

FARM: farmrun.Farm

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


def main() -> int:
    global FARM
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    farmrun.add_arguments(parser)
    options, rest = parser.parse_known_args()
    FARM = farmrun.Farm.from_arguments(options)
    program = unittest.main(argv=[sys.argv[0], *rest], exit=False)
    return 0 if program.result.wasSuccessful() and program.result.testsRun > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
