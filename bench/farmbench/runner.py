"""The runner that every figure shares: the tools a figure needs, the builds (the Linux bench
configuration and the Windows cross builds), timed runs in alternating pairs, peak resident sizes
and the statistics the tables quote."""

import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

from .settings import BUILD, CMAKE_ARGS, CORES, JOBS, ROOT, before_setting, log

WINDOWS_TRIPLETS = {32: "i686-w64-mingw32", 64: "x86_64-w64-mingw32"}


# --- tools: (what, how to tell it is there, the Debian package) ----------------------------------


def have_program(name):
    return lambda: shutil.which(name) is not None


def have_file(path):
    return lambda: os.access(path, os.X_OK)


BUILD_TOOLS = [("cmake", have_program("cmake"), "cmake"),
               ("ninja", have_program("ninja"), "ninja-build")]
GNUPLOT = ("gnuplot", have_program("gnuplot"), "gnuplot-nox")
TIME = ("/usr/bin/time", have_file("/usr/bin/time"), "time")


def check_tools(figures):
    """Says plainly what the figures chosen need and do not find, before anything is built,
    measured or rewritten; ends the run if anything is missing."""
    missing = []
    for what, present, package in BUILD_TOOLS + [t for f in figures for t in f.tools()]:
        entry = f"{what} (Debian: {package})"
        if not present() and entry not in missing:
            missing.append(entry)
    if missing:
        names = ", ".join(f.name for f in figures)
        sys.exit(f"bench/run: missing for {names}: {'; '.join(missing)}. "
                 f"Install it, or leave out the figures that need it with FARM_BENCH_ONLY.")


def thread_room(workers):
    """What keeps a run of workers threads from starting, as a list of the settings to raise."""
    problems = []
    tasks = int(Path("/proc/loadavg").read_text().split()[3].split("/")[1])
    for name in ("threads-max", "pid_max"):
        value = int(Path(f"/proc/sys/kernel/{name}").read_text())
        if value < tasks + workers + 1000:
            problems.append(f"kernel.{name} is {value}, {tasks} tasks run already: raise it to "
                            f"at least {tasks + workers + 1000} (sysctl -w kernel.{name}=...)")
    maps = int(Path("/proc/sys/vm/max_map_count").read_text())
    if maps < 2 * workers + 1000:
        problems.append(f"vm.max_map_count is {maps}: raise it to at least {2 * workers + 1000} "
                        f"(two mappings per thread's stack)")
    if os.geteuid() != 0:
        soft, _ = resource.getrlimit(resource.RLIMIT_NPROC)
        if soft != resource.RLIM_INFINITY and soft < workers + 1000:
            problems.append(f"ulimit -u is {soft}: raise it to at least {workers + 1000} "
                            f"(it counts every thread of the user)")
    return problems


def check_thread_room(figures):
    """Ends the run before anything is measured when the largest crowd cannot start."""
    crowds = [f.threads for f in figures if f.threads]
    if crowds and (problems := thread_room(max(crowds))):
        sys.exit(f"bench/run: {max(crowds)} workers cannot all start here: " +
                 "; ".join(problems))


def replace_file(path, write):
    """Writes a file through write(temporary path) and only then puts it in place, so that a
    failure on the way leaves the old file whole."""
    path = Path(path)
    temporary = path.with_name(f".{path.name}.bench-{os.getpid()}")
    try:
        write(temporary)
        os.replace(temporary, path)
    finally:
        temporary.unlink(missing_ok=True)


# --- builds -------------------------------------------------------------------------------------


def build(figures):
    targets = sorted({t for f in figures for t in f.targets})
    if not targets:
        return
    log(f"building {', '.join(targets)} in {BUILD} ...")
    subprocess.run(["cmake", "-S", str(ROOT), "-B", str(BUILD), "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=Release", "-DFARM_BUILD_BENCH=ON",
                    "-DFARM_BUILD_TESTS=OFF", *CMAKE_ARGS], check=True,
                   stdout=subprocess.DEVNULL)
    jobs = ["-j", JOBS] if JOBS else []
    subprocess.run(["cmake", "--build", str(BUILD), *jobs, "--target", *targets], check=True,
                   stdout=subprocess.DEVNULL)


def windows_build(width):
    """The bench's own build folder of the Windows program of width 32 or 64 bits, beside the
    Linux one: build/bench-win32, build/bench-win64."""
    return BUILD.parent / f"{BUILD.name}-win{width}"


def windows_binary(width):
    """FARM_BENCH_WIN32 or FARM_BENCH_WIN64 when set, else the bench's own farm.exe."""
    path = os.environ.get(f"FARM_BENCH_WIN{width}")
    if not path:
        return str(windows_build(width) / "farm.exe")
    path = Path(path)
    return str(path if path.is_absolute() else ROOT / path)


def build_windows(figures):
    """Cross-builds farm.exe for each width the figures need and no FARM_BENCH_WIN<width>
    names, in a folder of its own with the project's toolchain file."""
    if not any(f.windows for f in figures):
        return
    for width, triplet in WINDOWS_TRIPLETS.items():
        if os.environ.get(f"FARM_BENCH_WIN{width}"):
            continue
        folder = windows_build(width)
        log(f"building farm.exe ({width}-bit) in {folder} ...")
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(folder), "-G", "Ninja",
                        f"--toolchain={ROOT / 'cmake' / (triplet + '.cmake')}",
                        "-DCMAKE_BUILD_TYPE=Release", "-DFARM_BUILD_TESTS=OFF"], check=True,
                       stdout=subprocess.DEVNULL)
        jobs = ["-j", JOBS] if JOBS else []
        subprocess.run(["cmake", "--build", str(folder), *jobs, "--target", "farm"], check=True,
                       stdout=subprocess.DEVNULL)


# --- the code before a change (FARM_BENCH_BEFORE) -----------------------------------------------


def before_commit(name):
    """The full name of the commit that name (a hash, a branch, a tag) stands for in this
    repository; ends the run when it stands for none."""
    if name.startswith("-"):
        sys.exit(f"bench/run: FARM_BENCH_BEFORE={name} is neither a commit nor a farm binary")
    done = subprocess.run(["git", "-C", str(ROOT), "rev-parse", "--verify", "--quiet",
                           "--end-of-options", f"{name}^{{commit}}"], capture_output=True,
                          text=True)
    if done.returncode != 0:
        sys.exit(f"bench/run: FARM_BENCH_BEFORE={name} is neither a commit of this repository "
                 f"nor a file (a farm binary)")
    return done.stdout.strip()


def before_folder(commit):
    """Where the runner builds a commit's farm: <build folder>/before-<commit>, its sources in
    source/ (from git archive) and its build in build/."""
    return BUILD / f"before-{commit[:12]}"


def before_farm():
    """The farm binary of the code before a change, or None when FARM_BENCH_BEFORE is unset."""
    setting = before_setting()
    if setting is None:
        return None
    kind, value = setting
    if kind == "binary":
        return value
    return str(before_folder(before_commit(value)) / "build" / "farm")


def before_name():
    """The code before a change in a few words, for the tables and the plots."""
    kind, value = before_setting()
    if kind == "binary":
        return value
    return f"commit {before_commit(value)[:12]}"


def build_before(figures):
    """Builds the farm of the commit that FARM_BENCH_BEFORE names, when a figure chosen pairs
    against it: its tree from git archive (the repository and its worktrees stay as they are),
    configured like the bench's own build, in Release. A binary named instead is only checked."""
    setting = before_setting()
    if setting is None or not any(f.before for f in figures):
        return
    kind, value = setting
    if kind == "binary":
        if not os.access(value, os.X_OK):
            sys.exit(f"bench/run: FARM_BENCH_BEFORE={value} is no executable file")
        return
    commit = before_commit(value)
    folder = before_folder(commit)
    source = folder / "source"
    if not (source / "CMakeLists.txt").exists():
        log(f"extracting commit {commit[:12]} into {source} ...")
        partial = folder / "source.partial"
        shutil.rmtree(partial, ignore_errors=True)
        partial.mkdir(parents=True)
        archive = subprocess.Popen(["git", "-C", str(ROOT), "archive", "--format=tar", commit],
                                   stdout=subprocess.PIPE)
        subprocess.run(["tar", "-x", "-C", str(partial)], stdin=archive.stdout, check=True)
        archive.stdout.close()
        if archive.wait() != 0:
            sys.exit(f"bench/run: git archive {commit} failed")
        # Only a whole tree takes the name: a run stopped on the way starts it again.
        os.replace(partial, source)
    log(f"building farm of commit {commit[:12]} in {folder / 'build'} ...")
    subprocess.run(["cmake", "-S", str(source), "-B", str(folder / "build"), "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=Release", "-DFARM_BUILD_TESTS=OFF", *CMAKE_ARGS],
                   check=True, stdout=subprocess.DEVNULL)
    jobs = ["-j", JOBS] if JOBS else []
    subprocess.run(["cmake", "--build", str(folder / "build"), *jobs, "--target", "farm"],
                   check=True, stdout=subprocess.DEVNULL)


# --- runs ---------------------------------------------------------------------------------------


def farm_input(n, w, l):
    return f"{n}\n{w}\n{l}\n\n".encode()


def timed(argv, stdin=b"", env=None):
    """Whole-process wall time of one run, output to /dev/null."""
    start = time.perf_counter()
    child = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, env=env)
    # A run that hangs ends the bench with an error instead of holding it. Not through a time-out
    # of the wait itself: Python then polls the child every 50 ms, and every figure would come out
    # rounded up to the next poll.
    watchdog = threading.Timer(300, child.kill)
    watchdog.start()
    try:
        child.communicate(stdin)
    finally:
        watchdog.cancel()
    elapsed = time.perf_counter() - start
    if child.returncode != 0:
        raise subprocess.CalledProcessError(child.returncode, argv)
    return elapsed


WRITE_STAMPS = BUILD / "farm_write_stamps.so"


class TStamps:
    """One farm run with its output in /dev/null and farm_write_stamps.so preloaded: when the
    writes of three of its lines returned, in seconds from the process's start (the clock is the
    same, CLOCK_MONOTONIC), and the whole run."""

    def __init__(self, argv, stdin):
        with tempfile.NamedTemporaryFile("r", prefix="farm-bench-stamps-") as report:
            preload = os.environ.get("LD_PRELOAD")
            env = dict(os.environ, FARM_STAMPS=report.name,
                       LD_PRELOAD=str(WRITE_STAMPS) + (f":{preload}" if preload else ""))
            start = time.monotonic()
            self.whole = timed(argv, stdin, env)
            stamps = [float(v) for v in report.read().split()]
        if len(stamps) != 3 or min(stamps) < 0:
            raise RuntimeError(f"{argv[0]}: the writes of \"Employing workers...\", the last "
                               f"hand-out line and the total were not all seen ({stamps}); is "
                               f"it a dynamically linked program that writes with write(2)?")
        self.employing, self.last, self.total = (v - start for v in stamps)

    def fill(self):
        """From the process's start to "Employing workers...": the values' fill, mostly."""
        return self.employing

    def after_fill(self):
        """From "Employing workers..." to the total."""
        return self.total - self.employing

    def tail(self):
        """From the last hand-out line to the total."""
        return self.total - self.last


def pairs(first, second, count):
    """count pairs of (first(), second()), the order alternating from pair to pair."""
    a, b = [], []
    for i in range(count):
        if i % 2 == 0:
            a.append(first())
            b.append(second())
        else:
            b.append(second())
            a.append(first())
    return a, b


def measured(argv):
    """argv run under /usr/bin/time, which writes the peak resident size to a file of its own.
    The process's rusage as this script sees it would not do: Linux carries the peak of the
    process that forked it across exec, so it would start at this script's own size."""
    report = tempfile.NamedTemporaryFile("r", prefix="farm-bench-rss-")
    return ["/usr/bin/time", "-f", "%M", "-o", report.name, *argv], report


def reported_rss(report):
    """The peak resident size in bytes that /usr/bin/time wrote."""
    report.seek(0)
    return int(report.read().split()[-1]) * 1024


def peak_rss(argv, stdin=b""):
    """Peak resident size in bytes of one run, output discarded."""
    command, report = measured(argv)
    with report:
        subprocess.run(command, input=stdin, stdout=subprocess.DEVNULL, check=True, timeout=300)
        return reported_rss(report)


def worker_counts():
    """1, 2, 4, ... up to the cores, and the cores."""
    counts, w = [], 1
    while w < CORES:
        counts.append(w)
        w *= 2
    counts.append(CORES)
    return counts


# --- statistics ---------------------------------------------------------------------------------


def spread(values, digits=3):
    return (f"{statistics.median(values):.{digits}f} "
            f"({min(values):.{digits}f}-{max(values):.{digits}f})")


def mad(values):
    """Median absolute deviation from the median."""
    m = statistics.median(values)
    return statistics.median(abs(v - m) for v in values)


NOISE = 0.03  # a rise of a median smaller than this share of it (or than the spread) is noise


def rise(low, high, floor=0.0, unit="s"):
    """Whether the median of high (seconds) is at most that of low, within noise: (met, state),
    state "met", "met within noise: ..." or "missed: ...". A rise counts as noise up to NOISE of
    low's median, the two sides' median absolute deviations together, or floor, whichever is
    largest; unit ("s" or "ms") is the one the state gives the figures in."""
    ml, mh = statistics.median(low), statistics.median(high)
    noise = max(NOISE * ml, mad(low) + mad(high), floor)
    grown = mh - ml
    scale, digits = (1000, 2) if unit == "ms" else (1, 3)
    if grown <= 0:
        return True, "met"
    if grown <= noise:
        return True, (f"met within noise: +{grown * scale:.{digits}f} {unit}, noise "
                      f"{noise * scale:.{digits}f} {unit}")
    share = f" ({grown / ml * 100:+.0f}%)" if ml > 0 else ""
    return False, (f"missed: rises by {grown * scale:.{digits}f} {unit}{share}, noise "
                   f"{noise * scale:.{digits}f} {unit}")


def quartiles(values):
    """(first quartile, median, third quartile), within the values' own range."""
    if len(values) < 2:
        return values[0], values[0], values[0]
    q1, q2, q3 = statistics.quantiles(values, n=4, method="inclusive")
    return q1, q2, q3
