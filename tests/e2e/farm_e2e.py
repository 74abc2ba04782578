#!/usr/bin/env python3
"""End-to-end and fault suites: the built farm program, run whole, its output checked by the
invariants in farmcheck.py (every timing of the threads allowed).

Usage:
  farm_e2e.py --program PATH [options] [unittest arguments: suite names, -v, -k PATTERN]

Options (the first three may also come from FARM_PROGRAM, FARM_RUNNER, FARM_LINE_BREAK):
  --program PATH        the built program (used where it is; the tasks rows run a copy of it
                        that their user of its own can reach)
  --runner "CMD"        a prefix that starts it, e.g. --runner wine (WINEDEBUG=-all is set)
  --line-break lf|crlf  the line break the program writes (default lf)
  --sanitized           an ASan or TSan build: the cases that need an address-space limit are
                        skipped (the sanitizers reserve more address space than any such limit)
  --skip-fault TAG      skip the fault rows with this injection tag; may be repeated. Tags:
                        address-limit (ulimit -v / -s), task-limit (ulimit -u, as root: the
                        program runs as a user id of its own), dev-full, closed-stream (<&- and
                        >&-), broken-pipe, unreadable-stdin (a directory), process-probe (strace
                        and /proc: how many threads started, the SIGPIPE disposition),
                        file-size-limit (ulimit -f), non-blocking (O_NONBLOCK streams),
                        worker-fault (the test program whose workers fail)
  --address-bits 32|64  a 32-bit program can never have the 8 GiB for N = 2147483647, so its
                        out-of-memory row runs without an address-space limit (default 64)
  --timeout-scale F     multiply every time limit by F

Suites (unittest class names): DialogueTests, CheckerTests, LongLineTests, LargeCountTests,
StreamFaultTests, LimitFaultTests. ctest runs them as e2e_dialogue (with CheckerTests),
e2e_long_line, e2e_large, e2e_faults_streams and e2e_faults_limits.

The Windows build under Wine:
  farm_e2e.py --program build/ci-win32/farm.exe --runner wine --line-break crlf --address-bits 32
(with a runner, the rows under resource limits skip themselves: the limits would bind the runner;
the out-of-memory row still runs, as a 32-bit process cannot have the 8 GiB at all)

Exit status: 0 when the cases passed (some may be skipped), 1 when any failed, 77 when every
case was skipped (ctest's SKIP_RETURN_CODE).
"""

from __future__ import annotations

import argparse
import atexit
import dataclasses
import functools
import os
import re
import resource
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import unittest
from typing import Callable

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import farmcheck  # noqa: E402
import farmrun  # noqa: E402
import farm_soak  # noqa: E402
from farmcheck import Counts  # noqa: E402

SKIPPED_STATUS = 77
FAULT_TAGS = ("address-limit", "task-limit", "dev-full", "closed-stream", "broken-pipe", "unreadable-stdin",
              "process-probe", "file-size-limit", "non-blocking", "worker-fault")

FARM: farmrun.Farm
OPTIONS: argparse.Namespace

DEFAULTS = Counts(farmcheck.DEFAULT_VALUES, farmcheck.DEFAULT_WORKERS, farmcheck.DEFAULT_LEVEL)
GiB = 1 << 30
MiB = 1 << 20


class FarmTestCase(unittest.TestCase):
    maxDiff = 4000

    def assertNormalEnd(self, result: farmrun.Result, counts: Counts) -> farmcheck.RunReport:
        """A run that must end normally: exit 0, nothing on stderr, every invariant holds."""
        self.assertEqual((result.returncode, result.stderr), (0, b""), result.describe())
        return farmcheck.check_run(result.stdout, counts, FARM.line_break)


# --- The dialogue: what a user types, what the run must show ------------------------------------

@dataclasses.dataclass(frozen=True)
class Dialogue:
    name: str
    typed: bytes | None  # None: standard input is at its end from the start (/dev/null)
    counts: Counts
    check: Callable[[unittest.TestCase, farmcheck.RunReport, Counts], None] | None = None


def _one_worker_alternates(test, report, counts):
    farmcheck.check_alternating(report, counts)


def _single_chunk_one_reporter(test, report, counts):
    test.assertEqual(len(report.worker_ids), 1, report.worker_ids)


DIALOGUES = [
    Dialogue("three_empty_entries_take_the_defaults", b"\n\n\n\n", DEFAULTS),
    Dialogue("end_of_input_at_the_first_prompt_takes_the_defaults", None, DEFAULTS),
    Dialogue("end_of_input_after_the_first_count", b"250", Counts(250, 4, 32)),
    Dialogue("one_value", b"1\n1\n1\n\n", Counts(1, 1, 1)),
    Dialogue("one_chunk_for_four_workers", b"100\n4\n1\n\n", Counts(100, 4, 1),
             _single_chunk_one_reporter),
    Dialogue("two_chunks_the_last_of_one_value", b"101\n2\n2\n\n", Counts(101, 2, 2)),
    Dialogue("last_chunk_half_full", b"150\n3\n1\n\n", Counts(150, 3, 1)),
    Dialogue("one_worker_alternates_with_rising_sums", b"4000\n1\n1\n\n", Counts(4000, 1, 1),
             _one_worker_alternates),
    Dialogue("one_worker_alternates_with_busy_work", b"1000\n1\n4\n\n", Counts(1000, 1, 4),
             _one_worker_alternates),
    Dialogue("more_workers_than_chunks", b"250\n64\n1\n\n", Counts(250, 64, 1)),
    Dialogue("dollar_hex_counts", b"$10\n$10\n$10\n\n", Counts(16, 16, 16)),
    Dialogue("spaces_sign_and_x_hex", b"   12\n+3\nx2\n\n", Counts(12, 3, 2)),
    Dialogue("rejected_entries_take_the_defaults", b"12 \n-3\n0\n\n", DEFAULTS),
    Dialogue("out_of_range_entries_take_the_defaults", b"2147483648\n$FFFFFFFF\n1e3\n\n",
             DEFAULTS),
    Dialogue("carriage_returns_are_dropped", b"150\r\n3\r\n2\r\n\r\n", Counts(150, 3, 2)),
    Dialogue("lines_after_the_closing_one_are_ignored", b"10\n2\n1\nrest\n99\n",
             Counts(10, 2, 1)),
    Dialogue("total_past_32_bits", b"65536\n4\n1\n\n", Counts(65536, 4, 1)),
    # What Windows tools write. Notepad saves as "ANSI" (the row above: plain bytes, CR LF),
    # "UTF-8 with BOM", "UTF-16 LE" (as Windows PowerShell 5.1's ">" does) and "UTF-16 BE", each
    # UTF-16 with its mark; cmd /u writes UTF-16LE without one.
    Dialogue("utf8_mark_before_the_counts", b"\xef\xbb\xbf150\r\n3\r\n2\r\n\r\n",
             Counts(150, 3, 2)),
    Dialogue("utf16le_with_its_mark", "\ufeff150\r\n3\r\n2\r\n\r\n".encode("utf-16-le"),
             Counts(150, 3, 2)),
    Dialogue("utf16be_with_its_mark", "\ufeff150\r\n3\r\n2\r\n\r\n".encode("utf-16-be"),
             Counts(150, 3, 2)),
    Dialogue("utf16le_without_a_mark", "150\r\n3\r\n2\r\n\r\n".encode("utf-16-le"),
             Counts(150, 3, 2)),
    Dialogue("utf8_mark_after_the_start_is_no_count", b"150\n\xef\xbb\xbf3\n2\n\n",
             Counts(150, 4, 2)),
]


class DialogueTests(FarmTestCase):
    """Whole runs with typed counts: prompts, status lines, progress, total, pause, exit 0."""

    def test_dialogue_table(self):
        for row in DIALOGUES:
            with self.subTest(row.name):
                if row.typed is None:
                    result = FARM.run(None, stdin=subprocess.DEVNULL, timeout=120)
                else:
                    result = FARM.run(row.typed, timeout=120)
                report = self.assertNormalEnd(result, row.counts)
                if row.check:
                    row.check(self, report, row.counts)

    def test_total_past_32_bits_is_exact(self):
        # The checker compares whole numbers; say the two known totals plainly as well.
        result = FARM.run(FARM.entries("65536", "4", "1", ""), timeout=120)
        self.assertIn(b"Total sum of generated values: 2147516416" + FARM.line_break.encode(),
                      result.stdout)

    def test_random_counts(self):
        # A short soak with a fixed seed: the counts vary, the invariants do not.
        rng = farm_soak.random_source(20261222)
        for _ in range(25):
            typed, counts = farm_soak.random_case(rng, max_values=5000)
            with self.subTest(typed=typed):
                self.assertNormalEnd(FARM.run(typed, timeout=120), counts)

    def test_each_prompt_shows_before_its_count_is_read(self):
        def talk(child: subprocess.Popen, deadline: float) -> bytes:
            seen = b""
            for prompt, entry in ((farmcheck.PROMPT_VALUES, b"120\n"),
                                  (farmcheck.PROMPT_WORKERS, b"2\n"),
                                  (farmcheck.PROMPT_LEVEL, b"1\n")):
                seen = farmrun.read_until(child.stdout, deadline,
                                          lambda text: text.endswith(prompt.encode()), seen)
                child.stdin.write(entry)
                child.stdin.flush()
            pause = (farmcheck.PRESS_ENTER + FARM.line_break).encode()
            seen = farmrun.read_until(child.stdout, deadline, lambda text: text.endswith(pause),
                                      seen)
            # The pause waits for Enter: the program is still there until the line comes.
            self.assertIsNone(child.poll(), "the program ended before Enter was pressed")
            child.stdin.write(b"\n")
            child.stdin.close()
            return farmrun.read_until(child.stdout, deadline, seen=seen)

        self.assertNormalEnd(FARM.run_talking(talk, timeout=180), Counts(120, 2, 1))

    def test_progress_lines_arrive_while_the_workers_run(self):
        # One worker with busy work needs about 40 drains for 20 chunks. Output held back until
        # the end would reach the pipe in one piece; passed on at once, the first progress line
        # and the total arrive in different reads.
        boundaries = []

        def talk(child: subprocess.Popen, deadline: float) -> bytes:
            seen = b""
            pause = (farmcheck.PRESS_ENTER + FARM.line_break).encode()
            while not seen.endswith(pause):
                size = len(seen)
                seen = farmrun.read_until(child.stdout, deadline, lambda text: len(text) > size,
                                          seen)
                boundaries.append(len(seen))
            return farmrun.read_until(child.stdout, deadline, seen=seen)

        result = FARM.run_talking(talk, FARM.entries("2000", "1", "64", ""), timeout=360)
        self.assertNormalEnd(result, Counts(2000, 1, 64))
        seen = result.stdout
        first_progress = seen.index(b"Farmer: ")
        total = seen.index(farmcheck.TOTAL_PREFIX.encode())
        self.assertTrue(any(first_progress < end <= total for end in boundaries),
                        "the progress lines reached the pipe only together with the total")


class CheckerTests(FarmTestCase):
    """The invariants reject outputs with the faults a broken program would show. Each row
    mutates the lines of a real run (N = 250: three chunks) and must be caught."""

    @classmethod
    def setUpClass(cls):
        def lines_of(workers: int) -> list[str]:
            result = FARM.run(FARM.entries("250", str(workers), "1", ""), timeout=60)
            return farmcheck.split_lines(farmcheck.decode(result.stdout), FARM.line_break,
                                         complete=True)[0]
        cls.lines = lines_of(3)
        cls.one_worker_lines = lines_of(1)

    def join(self, lines: list[str], line_break: str | None = None) -> bytes:
        line_break = line_break or FARM.line_break
        return "".join(line + line_break for line in lines).encode("ascii")

    def test_mutations_are_caught(self):
        counts = Counts(250, 3, 1)
        lines = self.lines
        farmcheck.check_run(self.join(lines), counts, FARM.line_break)
        sums = [i for i, line in enumerate(lines) if line.startswith("Worker")]
        btg = [i for i, line in enumerate(lines) if line.startswith("Farmer")]
        worker = farmcheck.WORKER_REPORTED.fullmatch(lines[sums[0]]).group(1)

        def moved(source: int, target: int) -> list[str]:
            changed = list(lines)
            changed.insert(target, changed.pop(source))
            return changed

        def replaced(index: int, old: str, new: str) -> list[str]:
            changed = list(lines)
            changed[index] = changed[index].replace(old, new, 1)
            return changed

        def swapped(i: int, j: int) -> list[str]:
            changed = list(lines)
            changed[i], changed[j] = changed[j], changed[i]
            return changed

        prompt = len(farmcheck.PROMPT_VALUES)
        rows = [
            # (the fault, the output's lines, the counts it is checked against)
            ("line break after a prompt", [lines[0][:prompt], lines[0][prompt:]] + lines[1:],
             counts),
            ("status line missing", lines[:1] + lines[2:], counts),
            ("sum line before its chunk was handed out", moved(sums[0], 3), counts),
            ("sum line lost", lines[:sums[-1]] + lines[sums[-1] + 1:], counts),
            ("sum line twice", lines[:sums[-1] + 1] + lines[sums[-1]:], counts),
            ("bytes-to-go lines out of order", swapped(btg[0], btg[1]), counts),
            ("bytes-to-go line lost", lines[:btg[-1]] + lines[btg[-1] + 1:], counts),
            ("total off by one", replaced(-2, "31375", "31376"), counts),
            ("total in exponent form", replaced(-2, "31375", "3.1375e+04"), counts),
            ("sum with a leading zero", replaced(sums[0], "sum of ", "sum of 0"), counts),
            ("worker id in lower case", replaced(sums[0], worker, "abc"), counts),
            ("worker id with a leading zero", replaced(sums[0], worker, "0" + worker), counts),
            # Every report under an id of its own: three ids, whichever workers took the chunks.
            ("more worker ids than workers",
             [line.replace(farmcheck.WORKER_REPORTED.fullmatch(line).group(1),
                           f"{0x100000 + i:X}", 1) if i in sums else line
              for i, line in enumerate(lines)], Counts(250, 2, 1)),
            ("pause line missing", lines[:-1], counts),
            ("text after the pause", lines + [farmcheck.PRESS_ENTER], counts),
            ("the counts of another run", lines, Counts(251, 3, 1)),
        ]
        for name, changed, against in rows:
            with self.subTest(name), self.assertRaises(farmcheck.OutputError):
                farmcheck.check_run(self.join(changed), against, FARM.line_break)
        other = "\n" if FARM.line_break == "\r\n" else "\r\n"
        with self.subTest("the other line break"), self.assertRaises(farmcheck.OutputError):
            farmcheck.check_run(self.join(lines, other), counts, FARM.line_break)

    def test_one_worker_order_is_checked(self):
        one = Counts(250, 1, 1)
        lines = list(self.one_worker_lines)
        farmcheck.check_alternating(farmcheck.check_run(self.join(lines), one, FARM.line_break),
                                    one)
        # Chunk 2's sum after chunk 3 was handed out: a right order for several workers only.
        btg = [i for i, line in enumerate(lines) if line.startswith("Farmer")]
        lines[btg[2]], lines[btg[2] - 1] = lines[btg[2] - 1], lines[btg[2]]
        report = farmcheck.check_run(self.join(lines), one, FARM.line_break)
        with self.assertRaises(farmcheck.OutputError):
            farmcheck.check_alternating(report, one)


# --- A line of 50 MB typed as a count ------------------------------------------------------------

class LongLineTests(FarmTestCase):
    """A very long entry is read whole, is no count, and costs time in proportion to its length."""

    LENGTH = 50 * 1000 * 1000

    def test_long_entries(self):
        rows = [
            # (what the long line is, the entries, the counts)
            ("digits: out of range", b"7" * self.LENGTH + b"\n2\n1\n\n", Counts(4000, 2, 1)),
            ("letters", b"z" * self.LENGTH + b"\n2\n1\n\n", Counts(4000, 2, 1)),
            ("spaces before a count", b" " * self.LENGTH + b"7\n2\n1\n\n", Counts(7, 2, 1)),
            ("the closing line", b"150\n2\n1\n" + b"9" * self.LENGTH + b"\n", Counts(150, 2, 1)),
            ("without line break, at the end of input", b"3\n2\n" + b"5" * self.LENGTH,
             Counts(3, 2, 32)),
        ]
        for name, typed, counts in rows:
            with self.subTest(name):
                self.assertNormalEnd(FARM.run(typed, timeout=300), counts)

    def test_cost_grows_linearly_with_the_length(self):
        # Processor time of the whole run for a line of 5 MB and one of 50 MB (best of two each).
        # Linear reading costs about 10 times as much for the long one, a quadratic one 100 times;
        # the bound sits far from both.
        def cost(length: int) -> float:
            typed = b"8" * length + b"\n1\n1\n\n"
            seconds = []
            for _ in range(2):
                result = FARM.run(typed, timeout=300)
                self.assertNormalEnd(result, Counts(4000, 1, 1))
                seconds.append(result.cpu_seconds)
            return min(seconds)

        short, long = cost(self.LENGTH // 10), cost(self.LENGTH)
        print(f"\n  cpu time: 5 MB line {short:.3f} s, 50 MB line {long:.3f} s", file=sys.stderr)
        self.assertLess(long, 30 * short + 1.0, "reading a long line costs more than linear time")


# --- Totals past 15 digits ---------------------------------------------------------------------

class LargeCountTests(FarmTestCase):
    """10^8 values: a million chunks, a total of 16 digits, printed exactly."""

    def test_hundred_million_values(self):
        counts = Counts(100_000_000, 1, 1)
        result = FARM.run(FARM.entries("100000000", "1", "1", ""), timeout=600)
        report = self.assertNormalEnd(result, counts)
        self.assertEqual(report.total, 5000000050000000)
        farmcheck.check_alternating(report, counts)


# --- The fault table -----------------------------------------------------------------------------

@dataclasses.dataclass(frozen=True)
class Fault:
    """One row of the fault table; rows name their fields (Fault(name=..., fault=..., ...))."""
    name: str
    fault: str  # what goes wrong
    injection: str  # how it is made to go wrong, in shell terms
    tag: str  # the skip tag of the injection
    run: Callable[[], farmrun.Result]
    kind: str | None  # the kind the report names; None: no failure, a normal run
    message: str = ""  # the report's message (a regular expression), on Linux; "": none checked
    # What stdout holds: a farmcheck.expected_start stage; "progress": the status lines, then
    # whole progress lines that begin a run of these counts right, and no total (the workers
    # already employed print while the rest are being employed); or None: not checked.
    stdout: str | None = None
    counts: Counts = DEFAULTS
    limit: str | None = None  # the resource limit it sets: "address" space, "tasks", "stack"
    # or "file-size"
    no_limit_on_32_bits: bool = False  # a 32-bit program meets the fault without the limit
    started_threads: int | None = None  # worker threads that must have started
    native_only: bool = False  # sets a state of the streams that a runner would take, not pass on
    # The report's message in the Windows build: Windows' own wording or Wine's (measured), where
    # the system's explanation differs from Linux's. None: the message's text up to the system's
    # explanation, which is then left open.
    windows_message: str | None = None


def _thread_row_entries(workers: int) -> bytes:
    # The workers already started must still be running when the next one is created: a thread
    # that has ended hands its stack (and its task) to the next one, and the limit would not
    # bind. Busy work of level 32 keeps each on its first chunk for milliseconds. With W = k,
    # the calibration rows run whole, so they get fewer values.
    values = "100000" if workers == 8 else "2000"
    return FARM.entries(values, str(workers), "32", "")


def _address_limit_for_threads(k: int) -> dict[int, int]:
    # 1 GiB stacks: each worker thread reserves 1 GiB of address space (and its malloc arena
    # 64 MiB more), so (k + 1) GiB - 256 MiB leaves room for exactly k of them.
    return {resource.RLIMIT_STACK: GiB, resource.RLIMIT_AS: (k + 1) * GiB - 256 * MiB}


def _run_thread_limit(k: int, workers: int) -> Callable[[], farmrun.Result]:
    def run() -> farmrun.Result:
        return FARM.run(_thread_row_entries(workers), timeout=60,
                        limits=_address_limit_for_threads(k))
    return run


def _run_out_of_memory() -> farmrun.Result:
    typed = FARM.entries("2147483647", "2", "1", "")
    if OPTIONS.address_bits == 32:
        return FARM.run(typed, timeout=60)  # 8 GiB do not fit 32 bits at all
    return FARM.run(typed, timeout=60, limits={resource.RLIMIT_AS: 3_000_000 * 1024})


def _run_stdout_to(path: str, stderr_too: bool = False):
    def run() -> farmrun.Result:
        with open(path, "wb") as sink:
            return FARM.run(FARM.entries("100", "2", "1", ""), timeout=60, stdout=sink,
                            **({"stderr": sink} if stderr_too else {}))
    return run


def _run_stdout_closed() -> farmrun.Result:
    return FARM.run(FARM.entries("100", "2", "1", ""), timeout=60, stdout=farmrun.CLOSED)


def _run_stdin(stdin_kind: str):
    def run() -> farmrun.Result:
        if stdin_kind == "closed":
            return FARM.run(None, stdin=farmrun.CLOSED, timeout=60)
        if stdin_kind == "directory":
            fd = os.open(tempfile.gettempdir(), os.O_RDONLY)
            try:
                return FARM.run(None, stdin=fd, timeout=60)
            finally:
                os.close(fd)
        return FARM.run(None, stdin=subprocess.DEVNULL, timeout=60)
    return run


def _run_reader_gone_before_start() -> farmrun.Result:
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        return FARM.run(FARM.entries("100", "2", "1", ""), timeout=60, stdout=write_end)
    finally:
        os.close(write_end)


def _run_reader_gone_midway(workers: int, lines: int):
    """Reads the first lines of a long run from the pipe, then closes the pipe's read end."""
    def run() -> farmrun.Result:
        counts = Counts(1_000_000, workers, 1)
        line_break = FARM.line_break.encode()

        def talk(child: subprocess.Popen, deadline: float) -> bytes:
            seen = farmrun.read_until(child.stdout, deadline,
                                      lambda text: text.count(line_break) >= lines)
            child.stdout.close()
            return seen

        result = FARM.run_talking(talk, FARM.entries(str(counts.values), str(workers), "1", ""),
                                  timeout=120)
        # What was read before the reader went must be a right beginning of the run.
        farmcheck.check_partial_run(result.stdout, counts, FARM.line_break)
        return result
    return run


def _run_worker_fault() -> farmrun.Result:
    """The test program farm_worker_fault (the main flow with a worker's first allocation after
    its first ticket failing: its first report): what reached stdout must be a right beginning
    of the run, without a total."""
    if not OPTIONS.worker_fault_program:
        raise unittest.SkipTest("no --worker-fault-program given")
    farm = farmrun.Farm(OPTIONS.worker_fault_program, OPTIONS.runner, OPTIONS.line_break,
                        OPTIONS.timeout_scale)
    result = farm.run(FARM.entries("20000", "4", "1", ""), timeout=60)
    farmcheck.check_partial_run(result.stdout, Counts(20000, 4, 1), FARM.line_break)
    if farmcheck.TOTAL_PREFIX.encode() in result.stdout:
        raise farmcheck.OutputError(f"a total was printed: {result.describe()}")
    return result


def _run_small_stack_limit() -> farmrun.Result:
    # At 16 KiB the dynamic loader itself, before the program's first instruction, fails to map
    # the C library in a few starts out of a hundred (where the randomised start of the stack
    # leaves it too little): a start killed before its first byte of output is made again.
    for _ in range(5):
        result = FARM.run(FARM.entries("4000", "4", "4", ""), timeout=60,
                          limits={resource.RLIMIT_STACK: 16 * 1024})
        if not (result.signal and not result.stdout):
            break
    return result


def _run_stdout_past_the_file_size_limit(limit: int):
    """Standard output a file under a file-size limit of limit bytes, reached amid the progress
    lines: the file must hold the run's own beginning, filled up to the limit."""
    def run() -> farmrun.Result:
        counts = Counts(40000, 4, 1)
        with tempfile.TemporaryFile() as sink:
            result = FARM.run(FARM.entries("40000", "4", "1", ""), timeout=60, stdout=sink,
                              limits={resource.RLIMIT_FSIZE: limit})
            sink.seek(0)
            result.stdout = sink.read()
        if len(result.stdout) != limit:
            raise farmcheck.OutputError(f"the file holds {len(result.stdout)} bytes, not the "
                                        f"{limit} of the limit: {result.describe()}")
        farmcheck.check_partial_run(result.stdout, counts, FARM.line_break)
        return result
    return run


def _ended_within(child: subprocess.Popen, seconds: float) -> bool:
    """Gives a program that fails at once the time to do so before the stream gets ready."""
    try:
        child.wait(timeout=seconds)
        return True
    except subprocess.TimeoutExpired:
        return False


def _run_stdout_non_blocking(counts: Counts):
    """Standard output a pipe left non-blocking by the parent, who reads it slowly."""
    def run() -> farmrun.Result:
        read_end, write_end = farmrun.one_page_pipe()
        os.set_blocking(write_end, False)

        def talk(child: subprocess.Popen, deadline: float) -> bytes:
            _ended_within(child, 0.2)
            return farmrun.read_slowly(read_end, deadline)

        try:
            return FARM.run_talking(talk, FARM.entries(str(counts.values), str(counts.workers),
                                                       str(counts.level), ""),
                                    timeout=150, handed=[write_end], stdout=write_end)
        finally:
            os.close(read_end)
    return run


def _run_stdin_non_blocking(counts: Counts):
    """Standard input a non-blocking pipe whose every line arrives late: after the prompt that
    asks for it, and after a pause."""
    def run() -> farmrun.Result:
        read_end, write_end = os.pipe()
        os.set_blocking(read_end, False)
        with os.fdopen(write_end, "wb", buffering=0) as feed:
            def talk(child: subprocess.Popen, deadline: float) -> bytes:
                seen = b""
                pause = (farmcheck.PRESS_ENTER + FARM.line_break).encode()
                for prompt, entry in ((farmcheck.PROMPT_VALUES, counts.values),
                                      (farmcheck.PROMPT_WORKERS, counts.workers),
                                      (farmcheck.PROMPT_LEVEL, counts.level), (pause, "")):
                    expected = prompt if isinstance(prompt, bytes) else prompt.encode()
                    seen = farmrun.read_until(child.stdout, deadline,
                                              lambda text: text.endswith(expected), seen)
                    if _ended_within(child, 0.1):
                        break
                    feed.write(f"{entry}\n".encode())
                feed.close()
                return farmrun.read_until(child.stdout, deadline, seen=seen)

            return FARM.run_talking(talk, timeout=270, handed=[read_end], stdin=read_end)
    return run


def _run_report_to_a_full_non_blocking_stderr() -> farmrun.Result:
    """Standard output full, standard error a non-blocking pipe that is full when the report
    comes and is read only later."""
    read_end, write_end = farmrun.one_page_pipe()
    os.set_blocking(write_end, False)
    filled = 0
    try:
        while True:
            filled += os.write(write_end, b"x" * 512)
    except BlockingIOError:
        pass

    def talk(child: subprocess.Popen, deadline: float) -> bytes:
        _ended_within(child, 0.3)
        return farmrun.read_slowly(read_end, deadline)

    try:
        with open("/dev/full", "wb") as full:
            result = FARM.run_talking(talk, timeout=90, watched="stderr", handed=[write_end],
                                      stdin=subprocess.DEVNULL, stdout=full, stderr=write_end)
    finally:
        os.close(read_end)
    if result.stderr[:filled] != b"x" * filled:
        raise AssertionError("what filled standard error is not there whole before the report")
    return dataclasses.replace(result, stderr=result.stderr[filled:])


def _private_user() -> int:
    # A user id no one else runs as: the tasks limit counts the tasks of the user.
    return 50000 + os.getpid() % 10000


@functools.cache
def _program_any_user_can_reach() -> str:
    """A copy of the program in a temporary folder that every user may enter: the user of its
    own cannot reach the built program where the checkout lies under a private folder (a home of
    mode 700). Removed when the suite ends."""
    folder = tempfile.mkdtemp(prefix="farm-e2e-")
    atexit.register(shutil.rmtree, folder, True)
    os.chmod(folder, 0o755)
    above = folder
    while True:
        if not os.stat(above).st_mode & stat.S_IXOTH:
            raise AssertionError(f"{above} is closed to other users: set TMPDIR to a folder "
                                 "that every user can enter")
        if above == os.path.dirname(above):
            break
        above = os.path.dirname(above)
    copy = os.path.join(folder, os.path.basename(FARM.program))
    shutil.copyfile(FARM.program, copy)
    os.chmod(copy, 0o755)
    return copy


def _run_task_limit(k: int, workers: int) -> Callable[[], farmrun.Result]:
    def run() -> farmrun.Result:
        # k + 1 tasks: the main thread and k worker threads.
        return FARM.run(_thread_row_entries(workers), timeout=60,
                        limits={resource.RLIMIT_NPROC: k + 1}, user=_private_user(),
                        command=[_program_any_user_can_reach()])
    return run


def _worker_limit_rows(*, which: str, tag: str, limit: str, injection: Callable[[int], str],
                       run: Callable[[int, int], Callable[[], farmrun.Result]],
                       probed: bool = False) -> list[Fault]:
    """Worker thread k of 8 cannot be created while k already run, for k = 0 ... 3, by one means
    of limiting threads; and for k > 0 the calibration that exactly k threads fit under the same
    limit (W = k). which names the limit in the rows ("": the plain rows), injection(k) is the
    limit in shell terms, run(k, workers) the run under it; probed rows have the threads that
    started counted."""
    suffix, words = (f"_{which}_limit", f"{which} limit") if which else ("", "limit")
    rows = []
    for k in range(4):
        rows.append(Fault(
            name=f"worker_thread_{k}_not_created{suffix}",
            fault=f"worker thread {k} of 8 cannot be created ({k} already run)"
                  + (f", by the {words}" if which else ""),
            injection=f"{injection(k)}; N=100000 W=8 L=32", tag=tag, run=run(k, 8),
            kind="thread error", message=r"Thread creation error: Resource temporarily unavailable",
            stdout="progress", counts=Counts(100000, 8, 32), limit=limit,
            started_threads=k if probed else None))
        if k > 0:
            rows.append(Fault(
                name=f"worker_threads_{k}_fit_the_{words.replace(' ', '_')}_for_{k}",
                fault=f"none: {k} worker thread{'s' if k > 1 else ''} fit the {words} of the row "
                      "above",
                injection=f"{injection(k)}; N=2000 W={k} L=32", tag=tag, run=run(k, k), kind=None,
                counts=Counts(2000, k, 32), limit=limit, started_threads=k if probed else None))
    return rows


def _thread_rows() -> list[Fault]:
    # 1 GiB stacks and an address-space limit that leaves room for exactly k of them.
    return _worker_limit_rows(
        which="", tag="address-limit", limit="address",
        injection=lambda k: f"ulimit -s 1048576; ulimit -v {((k + 1) * GiB - 256 * MiB) // 1024}",
        run=_run_thread_limit, probed=True)


def _task_rows() -> list[Fault]:
    # The same faults by a second means that, unlike address-space limits, the sanitizer builds
    # can run: so ASan and TSan watch the failure while the first workers already run. The
    # sanitizer runtime's own threads may take tasks too (TSan's takes one), which only moves
    # the failure one worker earlier there.
    return _worker_limit_rows(
        which="tasks", tag="task-limit", limit="tasks",
        injection=lambda k: f"ulimit -u {k + 1} as a user of its own", run=_run_task_limit)


# The system's explanations in the Windows build, as Windows words them (its message table) and as
# Wine does (measured under Wine 8): a full disk, an invalid handle, a pipe whose reader has gone
# (Windows: ERROR_NO_DATA, Wine: ERROR_PIPE_NOT_CONNECTED), a closed standard input (Wine:
# ERROR_INVALID_FUNCTION) and an unreadable one.
WINDOWS_DISK_FULL = "(There is not enough space on the disk|Disk full)"
WINDOWS_INVALID_HANDLE = "(The handle is invalid|Invalid handle)"
WINDOWS_READER_GONE = ("(The pipe is being closed|No process is on the other end of the pipe|"
                       "Pipe closed|Pipe not connected)")
WINDOWS_STDIN_CLOSED = "(The handle is invalid|Invalid handle|Incorrect function|Invalid function)"
WINDOWS_STDIN_UNREADABLE = "(Access is denied|Incorrect function|Invalid function)"

FAULTS: list[Fault] = [
    Fault(name="values_storage_cannot_be_had", fault="the storage for the values cannot be had",
          injection="ulimit -v 3000000; N=2147483647", tag="address-limit", run=_run_out_of_memory,
          kind="out of memory", message=r"Out of memory", stdout="generating", limit="address",
          no_limit_on_32_bits=True),
    *_thread_rows(),
    *_task_rows(),
    Fault(name="workers_fit_a_small_stack_limit",
          fault="none: a stack limit of 16 KiB, far below what the busy work needs (worker "
                "threads get a stack that fits it)",
          injection="ulimit -s 16; N=4000 W=4 L=4", tag="address-limit",
          run=_run_small_stack_limit, kind=None, counts=Counts(4000, 4, 4), limit="stack"),
    Fault(name="stdout_full", fault="standard output is full (the first prompt cannot be written)",
          injection=">/dev/full", tag="dev-full", run=_run_stdout_to("/dev/full"),
          kind="output error", message=r"Cannot write standard output: No space left on device",
          windows_message=rf"Cannot write standard output: {WINDOWS_DISK_FULL}"),
    Fault(name="stdout_and_stderr_full",
          fault="standard output and standard error are full: the report cannot be written "
                "either",
          injection=">/dev/full 2>&1", tag="dev-full",
          run=_run_stdout_to("/dev/full", stderr_too=True), kind="output error"),
    Fault(name="stdout_closed", fault="standard output is closed", injection=">&-",
          tag="closed-stream", run=_run_stdout_closed, kind="output error",
          message=r"Cannot write standard output: Bad file descriptor",
          windows_message=rf"Cannot write standard output: {WINDOWS_INVALID_HANDLE}"),
    Fault(name="pipe_reader_gone_before_the_first_prompt",
          fault="standard output is a pipe whose reader has gone before the program starts",
          injection="| (read end closed)", tag="broken-pipe", run=_run_reader_gone_before_start,
          kind="output error", message=r"Cannot write standard output: Broken pipe",
          windows_message=rf"Cannot write standard output: {WINDOWS_READER_GONE}"),
    Fault(name="pipe_reader_gone_during_progress_one_worker",
          fault="the pipe's reader goes after 40 lines of the progress (W = 1)",
          injection="| head -n 40 (N=1000000 W=1 L=1)", tag="broken-pipe",
          run=_run_reader_gone_midway(1, 40), kind="output error",
          message=r"Cannot write standard output: Broken pipe",
          windows_message=rf"Cannot write standard output: {WINDOWS_READER_GONE}"),
    Fault(name="pipe_reader_gone_during_progress_eight_workers",
          fault="the pipe's reader goes after 500 lines of the progress (W = 8)",
          injection="| head -n 500 (N=1000000 W=8 L=1)", tag="broken-pipe",
          run=_run_reader_gone_midway(8, 500), kind="output error",
          message=r"Cannot write standard output: Broken pipe",
          windows_message=rf"Cannot write standard output: {WINDOWS_READER_GONE}"),
    Fault(name="stdin_closed", fault="standard input is closed", injection="<&-",
          tag="closed-stream", run=_run_stdin("closed"), kind="input error",
          message=r"Cannot read standard input: Bad file descriptor", stdout="first prompt",
          windows_message=rf"Cannot read standard input: {WINDOWS_STDIN_CLOSED}"),
    Fault(name="stdin_a_directory", fault="standard input cannot be read (a directory)",
          injection="< /tmp", tag="unreadable-stdin", run=_run_stdin("directory"),
          kind="input error", message=r"Cannot read standard input: Is a directory",
          stdout="first prompt",
          windows_message=rf"Cannot read standard input: {WINDOWS_STDIN_UNREADABLE}"),
    Fault(name="stdin_at_its_end", fault="none: standard input is at its end (defaults are used)",
          injection="< /dev/null", tag="end-of-input", run=_run_stdin("devnull"), kind=None),
    Fault(name="worker_out_of_memory",
          fault="a worker runs out of memory while it prepares its first report, after its "
                "chunk's sum went into the total; the others run to the end (no total may be "
                "printed)",
          injection="farm_worker_fault: a worker thread's first allocation after its first "
                    "ticket fails (N=20000 W=4 L=1)",
          tag="worker-fault", run=_run_worker_fault, kind="out of memory",
          message=r"Out of memory", counts=Counts(20000, 4, 1)),
    Fault(name="stdout_reaches_the_file_size_limit",
          fault="standard output is a file that reaches the file-size limit amid the progress "
                "lines",
          injection="ulimit -f 2; >file (N=40000 W=4 L=1)", tag="file-size-limit",
          run=_run_stdout_past_the_file_size_limit(2048), kind="output error",
          message=r"Cannot write standard output: File too large", limit="file-size"),
    Fault(name="stdout_a_non_blocking_pipe_read_slowly",
          fault="none: standard output is a pipe left non-blocking, read slowly (the program "
                "waits)",
          injection="| (O_NONBLOCK, one page, read slowly) (N=100000 W=4 L=1)",
          tag="non-blocking", run=_run_stdout_non_blocking(Counts(100000, 4, 1)), kind=None,
          counts=Counts(100000, 4, 1), native_only=True),
    Fault(name="stdin_a_non_blocking_pipe_fed_late",
          fault="none: standard input is a non-blocking pipe whose lines arrive late (the "
                "program waits)",
          injection="< (O_NONBLOCK pipe, each line after its prompt) (N=3000 W=3 L=2)",
          tag="non-blocking", run=_run_stdin_non_blocking(Counts(3000, 3, 2)), kind=None,
          counts=Counts(3000, 3, 2), native_only=True),
    Fault(name="stdout_full_stderr_a_full_non_blocking_pipe",
          fault="standard output is full; standard error is a non-blocking pipe that is full "
                "when the report comes (the program waits for room)",
          injection=">/dev/full 2>(O_NONBLOCK, full, read later)", tag="non-blocking",
          run=_run_report_to_a_full_non_blocking_stderr, kind="output error",
          message=r"Cannot write standard output: No space left on device", native_only=True),
]


class FaultRowTests(FarmTestCase):
    """The check of one row of FAULTS: the fault is injected, the program must end with a
    one-line report naming the failure and exit status 1 (or run normally where nothing fails),
    within its time limit and not by a signal; on a sanitizer build the one line also shows that
    no sanitizer report was written. The rows become tests of the two classes below."""

    def check_fault(self, row: Fault) -> None:
        limit = None if (row.no_limit_on_32_bits and OPTIONS.address_bits == 32) else row.limit
        if row.tag in OPTIONS.skip_fault and (limit or not row.limit):
            self.skipTest(f"injection '{row.tag}' skipped by --skip-fault")
        if limit and not FARM.native:
            self.skipTest("resource limits would bind the runner, not the program")
        if row.native_only and not FARM.native:
            self.skipTest("the runner, not the program, would meet the streams as they are set")
        if limit == "address" and OPTIONS.sanitized:
            self.skipTest("a sanitizer build cannot run under an address-space limit")
        if limit == "stack" and OPTIONS.sanitized:
            self.skipTest("a sanitizer runtime's frames may overflow a main thread of 16 KiB "
                          "(AddressSanitizer's do)")
        if limit == "tasks" and os.geteuid() != 0:
            self.skipTest("the tasks limit needs root, to run the program as a user of its own")
        if limit == "tasks" and OPTIONS.sanitized and row.kind is None:
            self.skipTest("the sanitizer runtime's own threads count against the tasks limit")
        result = row.run()
        self.assertIsNone(result.signal, f"the program crashed: {result.describe()}")
        if row.kind is None:
            self.assertNormalEnd(result, row.counts)
            return
        self.assertEqual(result.returncode, 1, result.describe())
        if row.message:
            if FARM.native:
                message = row.message
            elif row.windows_message:
                message = row.windows_message
            else:
                message = row.message.split(": ")[0] + r"(: .+)?"
            farmcheck.check_failure_report(result.stderr, row.kind, re.compile(message),
                                           FARM.line_break)
        if row.stdout == "progress":
            report = farmcheck.check_partial_run(result.stdout, row.counts, FARM.line_break)
            self.assertIsNone(report.total, "a total after a failure")
            self.assertTrue(farmcheck.decode(result.stdout).endswith(FARM.line_break),
                            "the output ends inside a line")
        elif row.stdout is not None:
            self.assertEqual(farmcheck.decode(result.stdout),
                             farmcheck.expected_start(row.stdout, FARM.line_break))
        if row.started_threads is not None:
            self.check_threads_started(row)

    def check_threads_started(self, row: Fault) -> None:
        """Under strace, counts the threads that were created before the failure."""
        if "process-probe" in OPTIONS.skip_fault or not FARM.native:
            return
        if not shutil.which("strace"):
            print(f"\n  {row.name}: strace not installed, threads started not counted",
                  file=sys.stderr)
            return
        with tempfile.NamedTemporaryFile() as trace:
            wrapper = ["strace", "-f", "-qq", "-o", trace.name, "-e", "trace=clone,clone3",
                       "-e", "signal=none"]
            workers = 8 if row.kind else row.started_threads
            result = FARM.run(_thread_row_entries(workers), timeout=120,
                              limits=_address_limit_for_threads(row.started_threads),
                              wrapper=wrapper)
            with open(trace.name, encoding="utf-8", errors="replace") as lines:
                created = sum(1 for line in lines if re.search(r"clone3?\(.*\) = [0-9]+$", line))
        self.assertEqual(result.returncode, 1 if row.kind else 0, result.describe())
        self.assertEqual(created, row.started_threads,
                         f"{created} worker threads started under the limit meant for "
                         f"{row.started_threads}; adjust _address_limit_for_threads")


class LimitFaultTests(FaultRowTests):
    """The rows under resource limits: storage, thread stacks or tasks that cannot be had."""

    def test_task_rows_from_a_private_checkout(self):
        # A checkout under a folder of mode 700, such as root's home: the tasks rows run the
        # program as a user of its own, who cannot enter that folder.
        if "task-limit" in OPTIONS.skip_fault or not FARM.native or os.geteuid() != 0:
            self.skipTest("the tasks rows do not run here")
        with tempfile.TemporaryDirectory(prefix="farm-private-") as private:
            os.chmod(private, 0o700)
            checkout = os.path.join(private, "farm")
            suite = os.path.join(checkout, "tests", "e2e")
            os.makedirs(os.path.join(checkout, "build"))
            shutil.copytree(os.path.dirname(os.path.abspath(__file__)), suite,
                            ignore=shutil.ignore_patterns("__pycache__"))
            program = os.path.join(checkout, "build", os.path.basename(FARM.program))
            shutil.copy2(FARM.program, program)
            command = [sys.executable, os.path.join(suite, os.path.basename(__file__)),
                       "--program", program, "--timeout-scale", str(FARM.timeout_scale),
                       *(["--sanitized"] if OPTIONS.sanitized else []),
                       "LimitFaultTests", "-v", "-k", "tasks_limit"]
            done = subprocess.run(command, cwd=checkout, capture_output=True, timeout=600)
        report = done.stderr.decode(errors="replace")
        self.assertEqual(done.returncode, 0, report[-3000:])
        self.assertRegex(report, r"(?m)tasks limit.* \.\.\. ok$", "no tasks row ran")


class StreamFaultTests(FaultRowTests):
    """The rows on the standard streams: full, closed, broken and unreadable."""

    def test_children_see_the_default_sigpipe_and_sigxfsz_dispositions(self):
        # A harness that passes on an ignored SIGPIPE or SIGXFSZ (Python ignores SIGXFSZ too)
        # would hide a program that forgot it.
        if "process-probe" in OPTIONS.skip_fault:
            self.skipTest("process probes skipped by --skip-fault")
        ignored = FARM.ignored_signals_in_child()
        self.assertNotIn(signal.SIGPIPE, ignored)
        self.assertNotIn(signal.SIGXFSZ, ignored)


def _add_fault_tests() -> None:
    for number, row in enumerate(FAULTS, 1):
        def test(self, row=row):
            self.check_fault(row)
        test.__doc__ = f"{row.fault} [{row.injection}]"
        suite = LimitFaultTests if row.limit else StreamFaultTests
        setattr(suite, f"test_{number:02d}_{row.name}", test)


_add_fault_tests()


def fault_table_markdown() -> str:
    """The fault table as Markdown, for the failure list in the documentation."""
    lines = ["| fault | injection | what comes out |", "|---|---|---|"]
    for row in FAULTS:
        if row.kind is None:
            outcome = "no failure: a normal run, exit status 0"
        elif row.message:
            outcome = f"`farm: {row.kind}: {row.message}`, exit status 1"
        else:
            outcome = "no report can be written; exit status 1"
        injection = row.injection.replace("|", "\\|")
        lines.append(f"| {row.fault} | `{injection}` | {outcome} |")
    return "\n".join(lines)


def main() -> int:
    global FARM, OPTIONS
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    farmrun.add_arguments(parser)
    parser.add_argument("--sanitized", action="store_true",
                        help="an ASan/TSan build: skip the cases under address-space limits")
    parser.add_argument("--skip-fault", action="append", default=[], choices=FAULT_TAGS,
                        metavar="TAG",
                        help=f"skip fault rows by injection: {', '.join(FAULT_TAGS)}")
    parser.add_argument("--address-bits", type=int, choices=(32, 64), default=64)
    parser.add_argument("--worker-fault-program", metavar="PATH",
                        help="the test program farm_worker_fault, for the failing-worker row "
                             "(skipped without it)")
    parser.add_argument("--print-fault-table", action="store_true",
                        help="print the fault table as Markdown and exit")
    OPTIONS, rest = parser.parse_known_args()
    if OPTIONS.print_fault_table:
        print(fault_table_markdown())
        return 0
    FARM = farmrun.Farm.from_arguments(OPTIONS)
    result = unittest.main(argv=[sys.argv[0], *rest], exit=False).result
    if not result.wasSuccessful() or result.testsRun == 0:
        return 1
    # Nothing ran but skips: say so to ctest (SKIP_RETURN_CODE) rather than pass.
    return SKIPPED_STATUS if len(result.skipped) == result.testsRun else 0


if __name__ == "__main__":
    sys.exit(main())
