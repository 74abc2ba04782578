"""memory: the peak resident size at N = 10^8, L = 1, W = 4."""

import statistics

from ..report import TSection, goal, table
from ..runner import TIME, farm_input, peak_rss
from ..settings import HANDOUT_N, MIB, QUICK, farm_binary, log
from . import TFigure


def measure(run):
    farm = farm_binary()
    runs = 3 if QUICK else 5
    log(f"memory: {runs} runs")
    peaks = [peak_rss([farm], farm_input(HANDOUT_N, 4, 1)) for _ in range(runs)]
    budget = 4 * HANDOUT_N + 16 * MIB
    worst = max(peaks)
    rows = [[f"{statistics.median(peaks) / MIB:.1f}", f"{min(peaks) / MIB:.1f}-{worst / MIB:.1f}",
             f"{4 * HANDOUT_N / MIB:.1f}", f"{budget / MIB:.1f}"]]
    goals = [goal(f"peak RSS <= 4N + 16 MiB = {budget / MIB:.1f} MiB", worst <= budget,
                  f"worst {worst / MIB:.1f} MiB")]
    return [TSection("memory", "memory", f"Peak resident size, N = {HANDOUT_N}, L = 1, W = 4 "
                     f"({runs} runs)",
                     table(["median MiB", "min-max MiB", "values 4N MiB", "budget MiB"], rows),
                     goals)]


FIGURE = TFigure("memory", measure, ["farm"], lambda: [TIME])
