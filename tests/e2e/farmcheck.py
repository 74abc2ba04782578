"""What a run of farm must print, checked by its invariants rather than against one fixed text.

The progress lines of a run come in an order that depends on the timing of the threads, so a run
is checked by what holds for every timing:

- the first line is the three prompts with no line break between them, followed directly by
  "Creating Farmer..."; then "Generating values..." and "Employing workers...";
- one "Farmer: <n> bytes to go..." line per chunk of 100 values, ceil(N/100) of them, carrying
  exactly the bytes left after each chunk in storage order: strictly falling, ending at 0;
- one "Worker <id> reported an intermediate sum of <s>" line per chunk, after the bytes-to-go line
  of its chunk. A chunk is known by its sum: the chunk of values a..b sums to (a+b)(b-a+1)/2;
- at most W distinct worker ids, each upper-case hexadecimal without leading zeros;
- then the exact total N(N+1)/2 and the pause line, which is the last text of the output.

Every whole number is checked as exact decimal digits without leading zeros, also past 15 digits.
The checks raise OutputError naming the first broken invariant and the line it was found on.

Used by farm_e2e.py (the end-to-end and fault suites) and farm_soak.py (the soak).
"""

from __future__ import annotations

import collections
import dataclasses
import re

CHUNK_SIZE = 100
VALUE_BYTES = 4

DEFAULT_VALUES = 4000
DEFAULT_WORKERS = 4
DEFAULT_LEVEL = 32

PROMPT_VALUES = "Enter the number of values (default 4000): "
PROMPT_WORKERS = "Enter the number of workers (default 4): "
PROMPT_LEVEL = "Enter the maximum level of a CPU-time wasting (default 32): "
PROMPTS = PROMPT_VALUES + PROMPT_WORKERS + PROMPT_LEVEL
CREATING_FARMER = "Creating Farmer..."
GENERATING_VALUES = "Generating values..."
EMPLOYING_WORKERS = "Employing workers..."
TOTAL_PREFIX = "Total sum of generated values: "
PRESS_ENTER = "Press [Enter] to continue..."

_NUMBER = r"(0|-?[1-9][0-9]*)"
BYTES_TO_GO = re.compile(r"Farmer: " + _NUMBER + r" bytes to go\.\.\.")
WORKER_REPORTED = re.compile(
    r"Worker ([0-9A-F]+) reported an intermediate sum of " + _NUMBER)
TOTAL_SUM = re.compile(re.escape(TOTAL_PREFIX) + _NUMBER)
# A 32-bit identifier in upper-case hexadecimal: no prefix, no leading zeros.
WORKER_ID = re.compile(r"0|[1-9A-F][0-9A-F]{0,7}")

# The report of a failure on standard error: "farm: <kind>: <message>".
FAILURE_REPORT = re.compile(r"farm: ([a-z ]+): (.+)")
FAILURE_KINDS = ("out of memory", "thread error", "input error", "output error")


class OutputError(AssertionError):
    """An invariant of the output does not hold."""


@dataclasses.dataclass(frozen=True)
class Counts:
    values: int
    workers: int
    level: int


@dataclasses.dataclass
class Progress:
    """One progress line: kind is "bytes" (value = bytes to go) or "sum" (value = chunk sum)."""
    kind: str
    value: int
    worker: str | None = None


@dataclasses.dataclass
class RunReport:
    """What a checked output showed, for the checks a test adds on top."""
    progress: list[Progress]
    worker_ids: set[str]
    total: int | None
    complete: bool


def total_of(values: int) -> int:
    return values * (values + 1) // 2


def chunks_of(values: int) -> list[tuple[int, int]]:
    """The chunks of 1..values in storage order, as (first, last) values, both inclusive."""
    return [(first, min(first + CHUNK_SIZE - 1, values))
            for first in range(1, values + 1, CHUNK_SIZE)]


def chunk_sum(first: int, last: int) -> int:
    return (first + last) * (last - first + 1) // 2


def bytes_to_go(values: int, last: int) -> int:
    return VALUE_BYTES * (values - last)


def split_lines(text: str, line_break: str, complete: bool) -> tuple[list[str], str]:
    """Splits output into its lines and the text after the last line break.

    Every line must end with exactly line_break; a stray CR or LF inside a line is an error. With
    complete=False the tail may be a line cut short (the output of a run that was stopped).
    """
    pieces = text.split(line_break)
    lines, tail = pieces[:-1], pieces[-1]
    for number, line in enumerate(lines, 1):
        if "\r" in line or "\n" in line:
            raise OutputError(f"line {number}: stray line-break character in {line!r} "
                              f"(lines must end with {line_break!r})")
    stray = tail[:-1] if (not complete and line_break == "\r\n" and tail.endswith("\r")) else tail
    if "\r" in stray or "\n" in stray:
        raise OutputError(f"after line {len(lines)}: stray line-break character in {tail!r}")
    return lines, tail


def decode(data: bytes) -> str:
    try:
        return data.decode("ascii")
    except UnicodeDecodeError as error:
        raise OutputError(f"output is not plain ASCII at byte {error.start}") from None


class _ProgressChecker:
    """Follows the progress lines one by one and checks each against the chunks handed out."""

    def __init__(self, counts: Counts):
        self.counts = counts
        self.expected_bytes = [bytes_to_go(counts.values, last)
                               for _, last in chunks_of(counts.values)]
        self.chunk_sums = [chunk_sum(first, last) for first, last in chunks_of(counts.values)]
        self.handed_out = 0
        # Sums of chunks handed out and not yet reported. Two chunks with one sum cannot be told
        # apart, and need not be: the checks after this line depend only on the multiset.
        self.outstanding: collections.Counter[int] = collections.Counter()
        self.progress: list[Progress] = []
        self.worker_ids: set[str] = set()

    def take(self, number: int, line: str) -> None:
        match = BYTES_TO_GO.fullmatch(line)
        if match:
            value = int(match.group(1))
            if self.handed_out >= len(self.expected_bytes):
                raise OutputError(f"line {number}: more than {len(self.expected_bytes)} "
                                  f"bytes-to-go lines: {line!r}")
            expected = self.expected_bytes[self.handed_out]
            if value != expected:
                raise OutputError(f"line {number}: chunk {self.handed_out + 1} should leave "
                                  f"{expected} bytes to go, the line says {line!r}")
            self.outstanding[self.chunk_sums[self.handed_out]] += 1
            self.handed_out += 1
            self.progress.append(Progress("bytes", value))
            return
        match = WORKER_REPORTED.fullmatch(line)
        if match:
            worker, value = match.group(1), int(match.group(2))
            if not WORKER_ID.fullmatch(worker):
                raise OutputError(f"line {number}: worker id {worker!r} is not upper-case "
                                  f"hexadecimal of at most 32 bits without leading zeros")
            if self.outstanding[value] == 0:
                known = value in self.chunk_sums
                raise OutputError(
                    f"line {number}: sum {value} is " +
                    ("reported before its chunk's bytes-to-go line, or twice" if known
                     else "the sum of no chunk") + f": {line!r}")
            self.outstanding[value] -= 1
            self.worker_ids.add(worker)
            if len(self.worker_ids) > self.counts.workers:
                raise OutputError(f"line {number}: {len(self.worker_ids)} distinct worker ids "
                                  f"with {self.counts.workers} workers: {sorted(self.worker_ids)}")
            self.progress.append(Progress("sum", value, worker))
            return
        raise OutputError(f"line {number}: not a progress line: {line!r}")

    def finish(self, number: int) -> None:
        if self.handed_out != len(self.expected_bytes):
            raise OutputError(f"line {number}: {self.handed_out} bytes-to-go lines before the "
                              f"total, {len(self.expected_bytes)} chunks expected")
        missing = sorted(self.outstanding.elements())
        if missing:
            raise OutputError(f"line {number}: chunks never reported, sums {missing[:5]}"
                              f"{' ...' if len(missing) > 5 else ''}")


def _check_header(lines: list[str], complete: bool) -> int:
    """Checks the prompts and status lines; returns how many lines they took."""
    header = [PROMPTS + CREATING_FARMER, GENERATING_VALUES, EMPLOYING_WORKERS]
    for index, expected in enumerate(header):
        if index >= len(lines):
            if complete:
                raise OutputError(f"output ends after {len(lines)} lines, before {expected!r}")
            return len(lines)
        if lines[index] != expected:
            raise OutputError(f"line {index + 1}: expected {expected!r}, got {lines[index]!r}")
    return len(header)


def check_run(stdout: bytes, counts: Counts, line_break: str = "\n") -> RunReport:
    """Checks the whole standard output of a run that ended normally with these counts."""
    return _check(stdout, counts, line_break, complete=True)


def check_partial_run(stdout: bytes, counts: Counts, line_break: str = "\n") -> RunReport:
    """Checks output that was cut off: every line that is there must be right, in its place."""
    return _check(stdout, counts, line_break, complete=False)


def _check(stdout: bytes, counts: Counts, line_break: str, complete: bool) -> RunReport:
    lines, tail = split_lines(decode(stdout), line_break, complete)
    if complete and tail:
        raise OutputError(f"text after the last line break: {tail[:200]!r}")
    if not lines and not complete:
        if not (PROMPTS + CREATING_FARMER).startswith(tail):
            raise OutputError(f"output does not begin with the prompts: {tail[:200]!r}")
        return RunReport([], set(), None, False)
    index = _check_header(lines, complete)
    progress = _ProgressChecker(counts)
    total = None
    while index < len(lines) and not lines[index].startswith(TOTAL_PREFIX):
        progress.take(index + 1, lines[index])
        index += 1
    if index < len(lines):
        progress.finish(index + 1)
        match = TOTAL_SUM.fullmatch(lines[index])
        expected = total_of(counts.values)
        if not match or int(match.group(1)) != expected:
            raise OutputError(f"line {index + 1}: expected {TOTAL_PREFIX}{expected}, "
                              f"got {lines[index]!r}")
        total = expected
        index += 1
        rest = lines[index:]
        if (rest and rest[0] != PRESS_ENTER) or (complete and rest != [PRESS_ENTER]):
            raise OutputError(f"line {index + 1}: expected {PRESS_ENTER!r} as the last line, "
                              f"got {rest[:3]!r}")
    elif complete:
        raise OutputError(f"output ends after {len(lines)} lines without the total")
    return RunReport(progress.progress, progress.worker_ids, total, complete)


def check_alternating(report: RunReport, counts: Counts) -> None:
    """With one worker: bytes-to-go and sum lines alternate, chunk by chunk, sums rising."""
    sums = [chunk_sum(first, last) for first, last in chunks_of(counts.values)]
    expected_kinds = ["bytes", "sum"] * len(sums)
    kinds = [line.kind for line in report.progress]
    if kinds != expected_kinds:
        wrong = next((i for i, (a, b) in enumerate(zip(kinds, expected_kinds)) if a != b),
                     min(len(kinds), len(expected_kinds)))
        raise OutputError(f"progress line {wrong + 1} breaks the alternation of bytes-to-go and "
                          f"sum lines: {kinds[max(0, wrong - 2):wrong + 2]}")
    reported = [line.value for line in report.progress if line.kind == "sum"]
    if reported != sums:
        raise OutputError(f"sums do not rise chunk by chunk: {reported[:6]}...")


def check_failure_report(stderr: bytes, kind: str, message: re.Pattern[str],
                         line_break: str = "\n") -> str:
    """Checks that standard error holds exactly one report line of this kind; returns it."""
    text = decode(stderr)
    lines, tail = split_lines(text, line_break, complete=True)
    if tail or len(lines) != 1:
        raise OutputError(f"standard error should hold one report line, it holds {text[:2000]!r}")
    match = FAILURE_REPORT.fullmatch(lines[0])
    if not match:
        raise OutputError(f"report is not 'farm: <kind>: <message>': {lines[0]!r}")
    if match.group(1) != kind:
        raise OutputError(f"report names the kind {match.group(1)!r}, expected {kind!r}: "
                          f"{lines[0]!r}")
    if not message.fullmatch(match.group(2)):
        raise OutputError(f"report message {match.group(2)!r} does not match "
                          f"{message.pattern!r}")
    return lines[0]


def expected_start(stage: str, line_break: str = "\n") -> str:
    """The exact standard output of a run that fails at a stage before the progress lines."""
    texts = {
        "nothing": "",
        "first prompt": PROMPT_VALUES,
        "prompts": PROMPTS,
        "generating": PROMPTS + CREATING_FARMER + line_break + GENERATING_VALUES + line_break,
    }
    texts["employing"] = texts["generating"] + EMPLOYING_WORKERS + line_break
    return texts[stage]
