#!/usr/bin/env python3
"""The long soak: thousands of runs of farm with random counts, each output checked by the
invariants of the end-to-end suite (farmcheck.py). Meant for a ThreadSanitizer build, where any
race report shows up on standard error and fails the run; it is not part of the default test run.

Usage:
  farm_soak.py --program build/ci-tsan/farm [--runs 5000] [--jobs 8] [--seed S]
               [--max-values 20000] [--keep-failures DIR] [--runner "..."] [--line-break crlf]

Each run types three random counts (plain decimal, or now and then as $hex, with leading spaces,
with a CR before the line feed, or left empty for the default), picks N around the chunk edges
(1, 99, 100, 101, ...) more often than elsewhere, W from 1 to 64 and L from 1 to 3. A run fails
when it does not end with exit status 0 within its time limit, writes anything to standard error
(a sanitizer report included), or breaks an output invariant. Failed runs are saved (typed input,
stdout, stderr) to --keep-failures. The last line gives the figures; exit status 1 on any failure.

If ThreadSanitizer stops with "unexpected memory mapping" on a kernel with more address-space
randomisation, add --runner "setarch $(uname -m) -R".
"""

from __future__ import annotations

import argparse
import collections
import concurrent.futures
import os
import random
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import farmcheck  # noqa: E402
import farmrun  # noqa: E402
from farmcheck import Counts  # noqa: E402

EDGE_VALUES = (1, 2, 99, 100, 101, 199, 200, 201, 999, 1000, 1001)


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


def random_case(rng: random.Random, max_values: int = 20000) -> tuple[bytes, Counts]:
    """Random typed entries and the counts the program must take from them."""
    if rng.random() < 0.3:
        values = rng.choice([v for v in EDGE_VALUES if v <= max_values] or [1])
    else:
        values = rng.randint(1, max_values)
    workers = rng.choice((1, 2, 3, 4, 8, 16, 64)) if rng.random() < 0.6 else rng.randint(1, 64)
    level = rng.randint(1, 3)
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


def soak_one(farm: farmrun.Farm, typed: bytes, counts: Counts, timeout: float
             ) -> tuple[str | None, farmrun.Result | None]:
    """One run; returns (what failed or None, the result)."""
    try:
        result = farm.run(typed, timeout=timeout)
    except farmrun.Hang as hang:
        return f"hang: {hang}", None
    if result.returncode != 0 or result.stderr:
        return f"{result.describe()}", result
    try:
        report = farmcheck.check_run(result.stdout, counts, farm.line_break)
        if counts.workers == 1:
            farmcheck.check_alternating(report, counts)
    except farmcheck.OutputError as error:
        return f"output: {error}", result
    return None, result


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    farmrun.add_arguments(parser)
    parser.add_argument("--runs", type=int, default=5000)
    parser.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 2))
    parser.add_argument("--seed", type=int, default=None, help="default: from the clock")
    parser.add_argument("--max-values", type=int, default=20000)
    parser.add_argument("--timeout", type=float, default=300.0, help="seconds per run")
    parser.add_argument("--keep-failures", default=None, help="directory for failed runs")
    arguments = parser.parse_args()
    farm = farmrun.Farm.from_arguments(arguments)
    seed = arguments.seed if arguments.seed is not None else time.time_ns() % 2**32
    rng = random_source(seed)
    cases = [random_case(rng, arguments.max_values) for _ in range(arguments.runs)]
    print(f"soak: {arguments.runs} runs of {farm.program}, seed {seed}, {arguments.jobs} at once",
          flush=True)

    began = time.monotonic()
    failures = []
    by_workers = collections.Counter()
    chunks = 0
    slowest = 0.0
    with concurrent.futures.ThreadPoolExecutor(arguments.jobs) as pool:
        futures = {pool.submit(soak_one, farm, typed, counts, arguments.timeout): (typed, counts)
                   for typed, counts in cases}
        for done, future in enumerate(concurrent.futures.as_completed(futures), 1):
            typed, counts = futures[future]
            failure, result = future.result()
            by_workers["1" if counts.workers == 1 else "2-8" if counts.workers <= 8 else ">8"] += 1
            chunks += len(farmcheck.chunks_of(counts.values))
            if result:
                slowest = max(slowest, result.seconds)
            if failure:
                failures.append((typed, counts, failure, result))
                print(f"FAILED {counts}: {failure[:2000]}", flush=True)
            if done % 500 == 0:
                print(f"  {done} runs, {len(failures)} failed, "
                      f"{time.monotonic() - began:.0f} s", flush=True)

    if arguments.keep_failures and failures:
        os.makedirs(arguments.keep_failures, exist_ok=True)
        for number, (typed, counts, failure, result) in enumerate(failures, 1):
            stem = os.path.join(arguments.keep_failures, f"run{number:04d}")
            with open(stem + ".in", "wb") as file:
                file.write(typed)
            with open(stem + ".why", "w") as file:
                file.write(f"{counts}\n{failure}\n")
            if result:
                with open(stem + ".out", "wb") as file:
                    file.write(result.stdout)
                with open(stem + ".err", "wb") as file:
                    file.write(result.stderr)
    seconds = time.monotonic() - began
    print(f"soak: {arguments.runs} runs, {len(failures)} failed, {chunks} chunks, "
          f"workers {dict(sorted(by_workers.items()))}, {seconds:.1f} s "
          f"({arguments.runs / seconds:.1f} runs/s, slowest run {slowest:.2f} s), seed {seed}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
