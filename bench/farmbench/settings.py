"""What the environment asks of the bench (the FARM_BENCH_* variables, read once) and the
constants that more than one figure uses."""

import os
import re
import shlex
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent.parent
BUILD = Path(os.environ.get("FARM_BENCH_BUILD", ROOT / "build" / "bench"))
if not BUILD.is_absolute():
    BUILD = ROOT / BUILD
QUICK = os.environ.get("FARM_BENCH_QUICK", "") not in ("", "0")
PAIRS = int(os.environ.get("FARM_BENCH_PAIRS", "3" if QUICK else "11"))
# At L = 1 the serial fill of the values is up to half of a run, and its huge pages now and then
# take the system some 300 ms more to give, in either program: with 11 pairs the median ratio
# moved by 0.3 from one run of the figure to the next at W = 1 (0.87, then 1.17). Runs there are
# short, so the figure takes more of them.
L1_PAIRS = int(os.environ.get("FARM_BENCH_L1_PAIRS", "3" if QUICK else "41"))
WRITE_DOCS = os.environ.get("FARM_BENCH_DOCS", "") not in ("", "0")
JOBS = os.environ.get("FARM_BENCH_JOBS", "")
CMAKE_ARGS = shlex.split(os.environ.get("FARM_BENCH_CMAKE_ARGS", ""))
# A variant's name: its sections and plots are kept beside the plain ones instead of replacing them.
TAG = os.environ.get("FARM_BENCH_TAG", "").strip()
SLUG = re.sub(r"[^a-z0-9]+", "-", TAG.lower()).strip("-")
CORES = len(os.sched_getaffinity(0))  # what nproc reports

MIB = 1 << 20
CHUNK = 100
HANDOUT_N = 100_000_000  # the level-1 figures' N

# Where the plots and their data go: docs/ only when asked for, the build folder otherwise, so
# that an ordinary or a quick run leaves the source tree as it was.
PLOTS = ROOT / "docs" if WRITE_DOCS else BUILD / "plots"


def farm_binary():
    path = os.environ.get("FARM_BENCH_FARM")
    if not path:
        return str(BUILD / "farm")
    path = Path(path)
    return str(path if path.is_absolute() else ROOT / path)


def before_setting():
    """FARM_BENCH_BEFORE: the code before a change, as ("binary", path) for a farm binary (a value
    with a slash in it, or a file that exists) or ("commit", name) for a commit the runner builds;
    None when unset."""
    value = os.environ.get("FARM_BENCH_BEFORE", "").strip()
    if not value:
        return None
    path = Path(value) if Path(value).is_absolute() else ROOT / value
    if "/" in value or path.is_file():
        return "binary", str(path)
    return "commit", value


def log(text):
    print(text, file=sys.stderr, flush=True)
