#!/usr/bin/env python3
"""What Windows itself hands the program, under Wine: cmd's output as input, and Ctrl+C.

- CmdTests: the counts that cmd writes reach the program as typed. `cmd /u` writes UTF-16LE
  without a byte-order mark; `echo 150| farm.exe`, README.txt's form, gives N = 150, while
  `echo 150 | farm.exe` sends "150 " with the space before the bar, which the count rules make
  the default. What Notepad saves (ANSI, UTF-8 with BOM, UTF-16 LE and UTF-16 BE) is in the
  dialogue table of tests/e2e/farm_e2e.py, which both Windows builds run under Wine too.
- CtrlCTests (with --ctrl-c-program): Ctrl+C pressed at the first prompt, and amid a run once
  its first progress line has come, through the test program farm_ctrl_c on a console it shares
  with farm.exe. The program ends at once: within the 30 s farm_ctrl_c waits (here it is a few
  milliseconds), with nothing on standard error, no total and no pause. Windows ends it with exit
  code 0xC000013A; Wine's default handler ends it with 0, which is allowed here.

Wine's console takes Ctrl+C events only on a console that stands on a terminal: farm_ctrl_c runs
with a pseudo-terminal as its standard input (Wine then makes its console on it), its standard
output a pipe that carries its report.

Usage: farm_windows_input.py --program farm.exe --runner "..." [--line-break crlf]
                             [--ctrl-c-program farm_ctrl_c.exe] [unittest args]
(the options of tests/e2e/farmrun.py; the program is run where it lies).
"""

from __future__ import annotations

import argparse
import os
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

import farmcheck  # noqa: E402
import farmrun  # noqa: E402

FARM: farmrun.Farm
OPTIONS: argparse.Namespace

# STATUS_CONTROL_C_EXIT, and what Wine's default handler ends the process with.
CTRL_C_EXIT_CODES = {"C000013A", "0"}


def windows_path(path: str) -> str:
    """A Linux path as Wine's programs name it: drive Z: is the root of a Wine prefix's own."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run_in_wine(arguments: list[str], stdin=subprocess.DEVNULL, timeout: float = 120
                ) -> subprocess.CompletedProcess:
    return subprocess.run(FARM.runner + arguments, stdin=stdin, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, env=FARM.env,
                          timeout=timeout * FARM.timeout_scale)


class CmdTests(unittest.TestCase):
    def test_what_cmd_writes_gives_the_typed_counts(self):
        unicode = run_in_wine(["cmd", "/u", "/c", "echo 150& echo 3& echo 2"])
        # What cmd /u writes: UTF-16LE, and no mark before it.
        self.assertEqual(unicode.stdout, "150\r\n3\r\n2\r\n".encode("utf-16-le"), unicode)
        result = FARM.run(unicode.stdout, timeout=120)
        self.assertEqual((result.returncode, result.stderr), (0, b""), result.describe())
        farmcheck.check_run(result.stdout, farmcheck.Counts(150, 3, 2), FARM.line_break)

    def test_echo_through_a_pipe_in_cmd(self):
        defaults = farmcheck.Counts(farmcheck.DEFAULT_VALUES, farmcheck.DEFAULT_WORKERS,
                                    farmcheck.DEFAULT_LEVEL)
        farm = windows_path(FARM.program)
        # (the command, the counts it gives, why)
        rows = [(f"echo 150| {farm}", farmcheck.Counts(150, defaults.workers, defaults.level),
                 "no space before the bar: N = 150"),
                (f"echo 150 | {farm}", defaults,
                 "the space before the bar is part of the line: the default")]
        for command, counts, why in rows:
            with self.subTest(command=command, why=why):
                result = run_in_wine(["cmd", "/c", command])
                self.assertEqual((result.returncode, result.stderr), (0, b""), result)
                farmcheck.check_run(result.stdout, counts, FARM.line_break)


class CtrlCTests(unittest.TestCase):
    def press(self, moment: str, typed: str = "") -> dict[str, str]:
        """farm_ctrl_c's report of one Ctrl+C, as a dictionary of its lines."""
        terminal, console = os.openpty()
        # What Wine's console writes to the terminal is read and dropped, so that it never fills.
        drain = threading.Thread(target=self.drain, args=(terminal,), daemon=True)
        drain.start()
        try:
            result = run_in_wine([OPTIONS.ctrl_c_program, windows_path(FARM.program), moment]
                                 + ([typed] if typed else []), stdin=console, timeout=180)
        finally:
            os.close(console)
        self.assertEqual((result.returncode, result.stderr), (0, b""), result)
        report = {}
        for line in result.stdout.decode("ascii").splitlines():
            key, _, value = line.partition(": ")
            report[key] = value
        self.assertEqual(report.get("sent"), "yes", report)
        self.assertEqual(report.get("ended"), "yes", f"still running 30 s after Ctrl+C: {report}")
        self.assertIn(report.get("exit code"), CTRL_C_EXIT_CODES, report)
        self.assertEqual(report.get("stderr"), "", report)
        return report

    @staticmethod
    def drain(terminal: int) -> None:
        try:
            while os.read(terminal, 4096):
                pass
        except OSError:
            pass
        finally:
            os.close(terminal)

    @staticmethod
    def output(report: dict[str, str]) -> bytes:
        return report["stdout"].encode("ascii").decode("unicode_escape").encode("latin-1")

    def test_ctrl_c_at_the_first_prompt_ends_the_program(self):
        if not OPTIONS.ctrl_c_program:
            self.skipTest("no --ctrl-c-program given")
        report = self.press("prompt")
        # The prompt, and nothing after it: no count taken for the end of input, no run.
        self.assertEqual(self.output(report), farmcheck.PROMPT_VALUES.encode(), report)

    def test_ctrl_c_amid_a_run_ends_it_without_the_total(self):
        if not OPTIONS.ctrl_c_program:
            self.skipTest("no --ctrl-c-program given")
        # A run of minutes: had Ctrl+C not ended it, it would still be at work when farm_ctrl_c
        # gives up. The closing line is never typed, so even a finished run would wait.
        counts = farmcheck.Counts(values=2_000_000, workers=2, level=32)
        report = self.press("run", f"{counts.values}\\n{counts.workers}\\n{counts.level}\\n")
        stdout = self.output(report)
        progress = farmcheck.check_partial_run(stdout, counts, FARM.line_break)
        self.assertIsNone(progress.total, report)
        self.assertNotIn(farmcheck.PRESS_ENTER.encode(), stdout, report)
        self.assertIn(b"Farmer: ", stdout, report)


def main() -> int:
    global FARM, OPTIONS
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    farmrun.add_arguments(parser)
    parser.add_argument("--ctrl-c-program", metavar="PATH",
                        help="the test program farm_ctrl_c, for CtrlCTests")
    options, rest = parser.parse_known_args()
    OPTIONS = options
    FARM = farmrun.Farm.from_arguments(options)
    program = unittest.main(argv=[sys.argv[0], *rest], exit=False)
    return 0 if program.result.wasSuccessful() and program.result.testsRun > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
