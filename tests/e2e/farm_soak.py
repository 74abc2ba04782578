#!/usr/bin/env python3
"""The long soak: thousands of runs of farm with random counts, each output checked by the
invariants of the end-to-end suite (farmcheck.py). Meant for the sanitizer builds, ThreadSanitizer
and AddressSanitizer alike, whose reports show up on standard error; it is not part of the default
test run.

Usage:
  farm_soak.py --program build/ci-tsan/farm [--runs 5000] [--seconds S] [--jobs 8] [--seed S]
               [--max-values 100000] [--slow-share 0.1] [--max-slow-values 1000000]
               [--keep-failures DIR]
               [--runner "..."] [--line-break crlf]

Each run types three random counts (plain decimal, or now and then as $hex, with leading spaces,
with a CR before the line feed, or left empty for the default): N spread evenly over the decades
up to --max-values, and around the chunk edges (1, 99, 100, 101, ...) more often than elsewhere;
W from 1 to 64; L from 1 to 3. A share of the runs (--slow-share) has its standard output read by
a slow reader: a pipe of one page, read in small pieces with short pauses, so that the drain
stalls on its writes, the workers' queues fill and the workers wait for room. Those runs take N
from 10^4 to --max-slow-values (above 10^5 with L = 1), enough lines to fill the queues; the
other runs are read all at once.

Each run is checked three ways, and counted under each that fails:
- wrong output: the output breaks an invariant of farmcheck.py;
- sanitizer report: standard error holds a report of ThreadSanitizer, AddressSanitizer,
  LeakSanitizer or UndefinedBehaviorSanitizer ("runtime error");
- other failure: a hang (no end within --timeout); or, in a run without a sanitizer report (whose
  runtime sets the exit status itself), an exit status other than 0 or any text on standard error.
Failed runs are printed with their number and typed input, and saved (typed input, stdout, stderr)
to --keep-failures. With --seconds, no run begins once that many seconds have passed: the soak
then does as many of its --runs as the machine gets through in the time, whatever its cores, and
the last line says how many that was. The last line gives the figures; exit status 1 on any
failure. A run can be repeated with the same --seed (and --runs, --max-values, --slow-share,
--max-slow-values).

If ThreadSanitizer stops with "unexpected memory mapping" on a kernel with more address-space
randomisation, add --runner "setarch $(uname -m) -R".
"""

from __future__ import annotations

import argparse
import collections
import concurrent.futures
import dataclasses
import math
import os
import random
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import farmcheck  # noqa: E402
import farmrun  # noqa: E402
from farmcheck import Counts  # noqa: E402

EDGE_VALUES = (1, 2, 99, 100, 101, 199, 200, 201, 999, 1000, 1001, 9999, 10000, 10001, 99999,
               100000)

# The first line of each sanitizer report: "WARNING: ThreadSanitizer: data race",
# "==12==ERROR: AddressSanitizer: ...", "==12==ERROR: LeakSanitizer: ...", "FATAL: ..." of a
# runtime that could not start, and UndefinedBehaviorSanitizer's "file:1:2: runtime error: ...".
SANITIZER_REPORT = re.compile(
    rb"(?:WARNING|ERROR|FATAL): \w*Sanitizer|runtime error: ")
SANITIZER_NAMED = re.compile(rb"ThreadSanitizer|AddressSanitizer|LeakSanitizer|runtime error")


@dataclasses.dataclass(frozen=True)
class SlowReader:
    """Reads at most piece bytes at a time from a pipe of one page, pausing between reads."""
    piece: int
    pause: float


@dataclasses.dataclass(frozen=True)
class Case:
    number: int
    typed: bytes
    counts: Counts
    reader: SlowReader | None


@dataclasses.dataclass
class Outcome:
    wrong_output: str | None = None
    sanitizer_reports: int = 0
    other: str | None = None
    result: farmrun.Result | None = None

    @property
    def failed(self) -> bool:
        return bool(self.wrong_output or self.sanitizer_reports or self.other)

    def describe(self) -> str:
        parts = []
        if self.sanitizer_reports:
            parts.append(f"{self.sanitizer_reports} sanitizer report(s)")
        if self.wrong_output:
            parts.append(f"wrong output: {self.wrong_output}")
        if self.other:
            parts.append(self.other)
        return "; ".join(parts)


def random_source(seed: int) -> random.Random:
    return random.Random(seed)


def _entry(rng: random.Random, value: int, default: int) -> tuple[str, int]:
    """How a user might type a count: returns the text and the count it stands for."""
    style = rng.random()
    if style < 0.05:
        return "", default
    if style < 0.15:
        return f"${value:X}", value
    if style < 0.22:
        return " " * rng.randint(1, 3) + str(value), value
    if style < 0.27:
        return f"+{value}", value
    return str(value), value


def _random_values(rng: random.Random, max_values: int) -> int:
    if rng.random() < 0.3:
        return rng.choice([v for v in EDGE_VALUES if v <= max_values] or [1])
    # As many runs between 10 and 100 as between 10^4 and 10^5: short runs are many, and the
    # long ones still come often enough.
    exponent = rng.uniform(0.0, math.log10(max_values + 1))
    return max(1, min(max_values, int(10 ** exponent)))


def random_case(rng: random.Random, max_values: int = 100000) -> tuple[bytes, Counts]:
    """Random typed entries and the counts the program must take from them."""
    return _typed_case(rng, _random_values(rng, max_values), rng.randint(1, 3))


def random_slow_case(rng: random.Random, max_values: int = 1000000) -> tuple[bytes, Counts]:
    """Counts for a run read by a slow reader. Its lines must outrun the room the workers' queues
    have (3 blocks of 256 KiB each for the first 16 threads), or no worker ever waits for the
    drain: N from 10^4 up to max_values, evenly over the decades, and above 10^5 busy work of
    level 1, which keeps such a run short."""
    low = min(10000, max_values)
    values = int(10 ** rng.uniform(math.log10(low), math.log10(max_values + 1)))
    values = max(low, min(max_values, values))
    return _typed_case(rng, values, 1 if values > 100000 else rng.randint(1, 3))


def _typed_case(rng: random.Random, values: int, level: int) -> tuple[bytes, Counts]:
    workers = rng.choice((1, 2, 3, 4, 8, 16, 64)) if rng.random() < 0.6 else rng.randint(1, 64)
    texts, counts = [], []
    for value, default in ((values, farmcheck.DEFAULT_VALUES),
                           (workers, farmcheck.DEFAULT_WORKERS),
                           (level, farmcheck.DEFAULT_LEVEL)):
        text, count = _entry(rng, value, default)
        texts.append(text)
        counts.append(count)
    if counts[2] == farmcheck.DEFAULT_LEVEL:
        # An empty third entry would mean busy work of level 32: keep the soak fast.
        texts[2], counts[2] = "1", 1
    line_end = "\r\n" if rng.random() < 0.1 else "\n"
    typed = "".join(text + line_end for text in texts) + line_end
    return typed.encode("ascii"), Counts(*counts)


def random_reader(rng: random.Random, share: float) -> SlowReader | None:
    """A slow reader for this share of the runs. At its fastest (1 KiB a read, 1 ms apart) it is
    still slower than a sanitized program writes the lines of busy work of level 1; at its
    slowest (256 bytes, 2 ms apart) it takes about 7 s for the 850 KB of a run with N = 10^6."""
    if rng.random() >= share:
        return None
    return SlowReader(rng.choice((256, 1024)), rng.choice((0.001, 0.002)))


def run_slowly(farm: farmrun.Farm, typed: bytes, reader: SlowReader, timeout: float
               ) -> farmrun.Result:
    """One run whose standard output is a pipe of one page, read by the slow reader."""
    read_end, write_end = farmrun.one_page_pipe()
    try:
        return farm.run_talking(
            lambda child, deadline: farmrun.read_slowly(read_end, deadline, reader.piece,
                                                        reader.pause),
            typed, timeout=timeout, handed=[write_end], stdout=write_end)
    finally:
        os.close(read_end)


def sanitizer_reports(stderr: bytes) -> int:
    """How many sanitizer reports standard error holds (at least 1 if a sanitizer is named)."""
    reports = len(SANITIZER_REPORT.findall(stderr))
    return reports or (1 if SANITIZER_NAMED.search(stderr) else 0)


def soak_one(farm: farmrun.Farm, case: Case, timeout: float) -> Outcome:
    """One run, checked for a wrong output, sanitizer reports and any other failure."""
    try:
        if case.reader:
            result = run_slowly(farm, case.typed, case.reader, timeout)
        else:
            result = farm.run(case.typed, timeout=timeout)
    except farmrun.Hang as hang:
        return Outcome(other=f"hang: {hang}")
    outcome = Outcome(result=result, sanitizer_reports=sanitizer_reports(result.stderr))
    try:
        report = farmcheck.check_run(result.stdout, case.counts, farm.line_break)
        if case.counts.workers == 1:
            farmcheck.check_alternating(report, case.counts)
    except farmcheck.OutputError as error:
        outcome.wrong_output = str(error)
    # A sanitizer that reported also changes the exit status: that status is no failure of its own.
    if not outcome.sanitizer_reports and (result.returncode != 0 or result.stderr):
        outcome.other = result.describe()
    return outcome


def _keep(directory: str, failures: list[tuple[Case, Outcome]]) -> None:
    os.makedirs(directory, exist_ok=True)
    for case, outcome in failures:
        stem = os.path.join(directory, f"run{case.number:05d}")
        with open(stem + ".in", "wb") as file:
            file.write(case.typed)
        with open(stem + ".why", "w") as file:
            file.write(f"{case.counts} slow reader {case.reader}\n{outcome.describe()}\n")
        if outcome.result:
            with open(stem + ".out", "wb") as file:
                file.write(outcome.result.stdout)
            with open(stem + ".err", "wb") as file:
                file.write(outcome.result.stderr)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    farmrun.add_arguments(parser)
    parser.add_argument("--runs", type=int, default=5000,
                        help="runs to make; with --seconds, the most to make (default 5000)")
    parser.add_argument("--seconds", type=float, default=None,
                        help="no run begins after this many seconds (default: no limit)")
    # Half the cores this process may use (a pinned run's, not the machine's).
    parser.add_argument("--jobs", type=int, default=max(1, len(os.sched_getaffinity(0)) // 2))
    parser.add_argument("--seed", type=int, default=None, help="default: from the clock")
    parser.add_argument("--max-values", type=int, default=100000)
    parser.add_argument("--slow-share", type=float, default=0.1,
                        help="share of the runs whose output is read slowly (default 0.1)")
    parser.add_argument("--max-slow-values", type=int, default=1000000,
                        help="largest N of a run read slowly (default 1000000)")
    parser.add_argument("--timeout", type=float, default=300.0, help="seconds per run")
    parser.add_argument("--keep-failures", default=None, help="directory for failed runs")
    arguments = parser.parse_args()
    farm = farmrun.Farm.from_arguments(arguments)
    seed = arguments.seed if arguments.seed is not None else time.time_ns() % 2**32
    rng = random_source(seed)
    cases = []
    for number in range(1, arguments.runs + 1):
        reader = random_reader(rng, arguments.slow_share)
        typed, counts = (random_slow_case(rng, arguments.max_slow_values) if reader
                         else random_case(rng, arguments.max_values))
        cases.append(Case(number, typed, counts, reader))
    budget = f", for at most {arguments.seconds:.0f} s" if arguments.seconds is not None else ""
    print(f"soak: {arguments.runs} runs of {farm.program}, seed {seed}, {arguments.jobs} at once"
          f"{budget}", flush=True)

    began = time.monotonic()
    failures: list[tuple[Case, Outcome]] = []
    wrong = reports = report_runs = others = hangs = slow_runs = chunks = 0
    by_workers = collections.Counter()
    slowest = 0.0
    done = 0
    waiting = iter(cases)
    with concurrent.futures.ThreadPoolExecutor(arguments.jobs) as pool:
        running: dict[concurrent.futures.Future, Case] = {}

        def begin_next() -> None:
            if arguments.seconds is not None and time.monotonic() - began >= arguments.seconds:
                return
            case = next(waiting, None)
            if case is not None:
                running[pool.submit(soak_one, farm, case, arguments.timeout)] = case

        for _ in range(arguments.jobs):
            begin_next()
        while running:
            finished, _ = concurrent.futures.wait(running,
                                                  return_when=concurrent.futures.FIRST_COMPLETED)
            for future in finished:
                case = running.pop(future)
                begin_next()
                done += 1
                outcome = future.result()
                workers = case.counts.workers
                by_workers["1" if workers == 1 else "2-8" if workers <= 8 else ">8"] += 1
                chunks += len(farmcheck.chunks_of(case.counts.values))
                slow_runs += case.reader is not None
                if outcome.result:
                    slowest = max(slowest, outcome.result.seconds)
                wrong += outcome.wrong_output is not None
                reports += outcome.sanitizer_reports
                report_runs += outcome.sanitizer_reports > 0
                others += outcome.other is not None
                hangs += outcome.result is None
                if outcome.failed:
                    failures.append((case, outcome))
                    print(f"FAILED run {case.number} {case.counts} slow reader {case.reader} "
                          f"typed {case.typed!r}: {outcome.describe()[:2000]}", flush=True)
                if done % 500 == 0:
                    print(f"  {done} runs, {len(failures)} failed, "
                          f"{time.monotonic() - began:.0f} s", flush=True)

    if arguments.keep_failures and failures:
        _keep(arguments.keep_failures, failures)
    seconds = time.monotonic() - began
    print(f"soak: {done} runs of {arguments.runs}{budget}, {len(failures)} failed: "
          f"{wrong} wrong outputs, "
          f"{reports} sanitizer reports (in {report_runs} runs), {others} other failures ({hangs} hangs); "
          f"{slow_runs} slow-reader runs, {chunks} chunks, "
          f"workers {dict(sorted(by_workers.items()))}, {seconds:.1f} s "
          f"({done / seconds:.1f} runs/s, slowest run {slowest:.2f} s), seed {seed}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
