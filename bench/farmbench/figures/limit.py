"""limit: N = 10^8, L = 1, farm against the one-thread limit (bench/limit.cpp) at W = 4 and
cores."""

import statistics

from ..report import TSection, goal, table
from ..runner import farm_input, pairs, spread, timed
from ..settings import BUILD, CORES, HANDOUT_N, PAIRS, farm_binary, log
from . import TFigure

GOAL = 1.0  # farm / limit at W = 4 and W = cores


def measure(run):
    farm, limit = farm_binary(), str(BUILD / "farm_limit")
    rows, goals = [], []
    workers = sorted({4, CORES})
    for w in workers:
        log(f"limit: W = {w}, {PAIRS} pairs")
        tf, tl = pairs(lambda: timed([farm], farm_input(HANDOUT_N, w, 1)),
                       lambda: timed([limit, str(HANDOUT_N)]), PAIRS)
        ratio = [f / l for f, l in zip(tf, tl)]
        rows.append([w, spread(tf), spread(tl), spread(ratio, 2), f"<= {GOAL:.1f}"])
        m = statistics.median(ratio)
        goals.append(goal(f"farm/limit at W = {w} <= {GOAL:.1f}", m <= GOAL, f"{m:.2f}",
                          "by %.2fx" % (m / GOAL),
                          summary=f"farm/limit <= {GOAL:.1f} at W = "
                                  f"{', '.join(map(str, workers))}"))
    return [TSection("limit", "limit", f"Against the one-thread limit, N = {HANDOUT_N}, L = 1 "
                     f"({PAIRS} pairs)",
                     table(["W", "farm s", "limit s", "farm/limit (pairwise)", "goal"], rows),
                     goals)]


FIGURE = TFigure("limit", measure, ["farm", "farm_limit"])
