"""wine: farm.exe of 32 and 64 bits under Wine, N = 10^6, W = 1500, L = 32: the time from
"Employing workers..." to the first progress line."""

import statistics

from ..lines import TLineRun, check_output, progress_figures
from ..report import TSection, goal, table
from ..runner import WINDOWS_TRIPLETS, farm_input, spread
from ..settings import QUICK, log
from ..windows import wine_command, wine_ready, wine_tools
from . import TFigure

WINE_N, WINE_W, WINE_L = 1_000_000, 1500, 32
WINE_FIRST_GOAL = 2.0  # s from "Employing workers..." to the first progress line


def measure(run):
    runs = 1 if QUICK else 3
    rows, goals = [], []
    for width in WINDOWS_TRIPLETS:
        wine_ready(width)
        firsts, shares, walls, states = [], [], [], []
        for i in range(runs):
            log(f"wine: {width}-bit, run {i + 1} of {runs}, N = {WINE_N}, W = {WINE_W}, "
                f"L = {WINE_L}")
            run = TLineRun(wine_command(width), farm_input(WINE_N, WINE_W, WINE_L), limit=900)
            first, share = progress_figures(run)
            faults = check_output(run.output(), WINE_N) if run.status == 0 else []
            if run.status != 0 or faults or first is None:
                states.append("killed: did not finish" if run.status is None else
                              f"exit status {run.status}" if run.status != 0 else
                              "; ".join(faults) or "no progress line")
                continue
            firsts.append(first)
            shares.append(share * 100)
            walls.append(run.end - run.start)
        if firsts:
            m = statistics.median(firsts)
            rows.append([width, spread(firsts, 2), spread(shares, 0), spread(walls, 1),
                         len(firsts), "; ".join(states) or "complete and in order"])
            goals.append(goal(f"{width}-bit: the first progress line within "
                              f"{WINE_FIRST_GOAL:.0f} s of \"Employing workers...\", by the "
                              f"median", m <= WINE_FIRST_GOAL, f"{m:.2f} s",
                              summary_value=f"{m:.2f} s ({len(firsts)} of {runs} runs complete)"))
        else:
            rows.append([width, "", "", "", 0, "; ".join(states)])
            stated = goal(f"{width}-bit: the first progress line within {WINE_FIRST_GOAL:.0f} s "
                          f"of \"Employing workers...\", by the median", False,
                          "no run finished")
            stated.text = f"{width}-bit: no run finished (missed)"
            goals.append(stated)
    return [TSection("wine", "wine", f"The Windows program under Wine, N = {WINE_N}, "
             f"W = {WINE_W}, L = {WINE_L} ({runs} run{'s' if runs > 1 else ''} per width)",
             table(["bits", "\"Employing workers...\" to the first progress line s",
                    "progress lines before half of the run %",
                    "whole run s (Wine's start-up included)", "runs", "output"], rows), goals)]


FIGURE = TFigure("wine", measure, tools=wine_tools, windows=True)
