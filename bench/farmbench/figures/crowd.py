"""crowd: N = 2·10^6, L = 16, W = cores, 1500 and 10000, the output read as it comes: the time
from "Employing workers..." to the first progress line, the share of the progress lines before
half of the run, and the whole run against W = cores, in rounds whose order of W alternates."""

import statistics

from ..lines import TLineRun, check_output, progress_figures
from ..report import TSection, goal, table
from ..runner import farm_input, spread
from ..settings import CORES, PAIRS, farm_binary, log
from . import TFigure

CROWD_N, CROWD_L = 2_000_000, 16
CROWD_WORKERS = [CORES, 1500, 10000]  # the first is the base of the ratios
CROWD_FIRST_GOAL = 0.1  # s from "Employing workers..." to the first progress line
CROWD_SHARE_GOAL = 30  # % of the progress lines before half of the run
CROWD_RATIO_GOALS = {1500: 1.10, 10000: 1.25}  # T(W) / T(cores)


def crowd_run(farm, w):
    """One run of the crowd figure: (seconds to the first progress line, share of progress
    lines before half of the run, whole-run seconds), or None when it did not end well."""
    run = TLineRun([farm], farm_input(CROWD_N, w, CROWD_L))
    first, share = progress_figures(run)
    if run.status != 0 or first is None or check_output(run.output(), CROWD_N):
        return None
    return first, share * 100, run.end - run.start


def measure(run):
    farm = farm_binary()
    runs = {w: [] for w in CROWD_WORKERS}
    rounds = PAIRS
    for i in range(rounds):
        order = CROWD_WORKERS if i % 2 == 0 else list(reversed(CROWD_WORKERS))
        log(f"crowd: round {i + 1} of {rounds}, W = {', '.join(map(str, order))}")
        for w in order:
            runs[w].append(crowd_run(farm, w))
    rows, goals = [], []
    complete = all(r is not None for rs in runs.values() for r in rs)
    figures = {w: tuple(zip(*[r for r in rs if r is not None])) or ((), (), ())
               for w, rs in runs.items()}
    base = CROWD_WORKERS[0]
    ratios = {}
    for w in CROWD_WORKERS[1:]:
        ratios[w] = [r[2] / b[2] for r, b in zip(runs[w], runs[base])
                     if r is not None and b is not None]
    for w in CROWD_WORKERS:
        firsts, shares, walls = figures[w]
        if not walls:
            rows.append([w, "no complete run", "", "", ""])
            continue
        rows.append([w, spread(firsts), spread(shares, 0), spread(walls, 2),
                     spread(ratios[w], 2) if w in ratios else "1"])
    worst_first = max((statistics.median(f[0]) for f in figures.values() if f[0]),
                      default=float("inf"))
    worst_share = min((statistics.median(f[1]) for f in figures.values() if f[1]), default=0)
    goals.append(goal(f"first progress line within {CROWD_FIRST_GOAL} s of \"Employing "
                      f"workers...\" at every W, by medians", worst_first <= CROWD_FIRST_GOAL,
                      f"worst {worst_first:.3f} s"))
    goals.append(goal(f"at least {CROWD_SHARE_GOAL} % of the progress lines before half of the "
                      f"run at every W, by medians", worst_share >= CROWD_SHARE_GOAL,
                      f"worst {worst_share:.0f} %"))
    for w, limit in CROWD_RATIO_GOALS.items():
        if ratios.get(w):
            m = statistics.median(ratios[w])
            goals.append(goal(f"T({w})/T({base}) <= {limit:.2f}, median of the paired ratios",
                              m <= limit, f"{m:.2f}"))
    goals.append(goal("every run ends with exit status 0 and its output complete and in order",
                      complete))
    return [TSection("crowd", "crowd", f"A crowd of workers, N = {CROWD_N}, L = {CROWD_L}, W = "
             f"{', '.join(map(str, CROWD_WORKERS))} ({rounds} rounds, the order of W "
             f"alternating)",
             table(["W", "\"Employing workers...\" to the first progress line s",
                    "progress lines before half of the run %", "whole run s",
                    f"T(W)/T({base}) (paired)"], rows), goals)]


FIGURE = TFigure("crowd", measure, ["farm"], threads=max(CROWD_WORKERS))
