"""afterfill: N = 10^8, L = 1 at W = 1, 2, 4, 8 and cores, the run after the values' fill: from
the write of "Employing workers..." to the write of the total, as farm_write_stamps.so stamps
them with the output in /dev/null. Paired, the order alternating, against the farm of the code
before a change (FARM_BENCH_BEFORE) when one is named; the farm's own fall with W from its runs
alone otherwise. Plotted as after-fill.svg."""

import math
import statistics

from .. import plots
from ..report import TSection, goal, skipped, table, tag_title
from ..runner import (GNUPLOT, TStamps, before_farm, before_name, farm_input, pairs, quartiles,
                      rise, spread)
from ..settings import CORES, HANDOUT_N, L1_PAIRS, farm_binary, log
from . import TFigure

BEFORE_GOAL = 0.5  # after / before at W = cores
FALL_GOAL = 0.6  # T_after(4) / T_after(1)
NO_BEFORE = "no earlier build named (FARM_BENCH_BEFORE)"


def worker_counts():
    return sorted({1, 2, 4, 8, CORES})


def stamped(farm, w):
    return TStamps([farm], farm_input(HANDOUT_N, w, 1))


def measure(run):
    farm, before = farm_binary(), before_farm()
    results = {}
    for w in worker_counts():
        log(f"afterfill: W = {w}, {L1_PAIRS} {'pairs' if before else 'runs'}")
        if before:
            ta, tb = pairs(lambda: stamped(farm, w), lambda: stamped(before, w), L1_PAIRS)
        else:
            ta, tb = [stamped(farm, w) for _ in range(L1_PAIRS)], []
        results[w] = (ta, tb)
    after = {w: [r.after_fill() for r in ta] for w, (ta, _) in results.items()}
    earlier = {w: [r.after_fill() for r in tb] for w, (_, tb) in results.items()}
    ratios = {w: [a / b for a, b in zip(after[w], earlier[w])] for w in results}
    rows = []
    for w, (ta, tb) in results.items():
        rows.append([w, spread([r.fill() for r in ta]), spread(after[w]),
                     spread(earlier[w]) if tb else "-", spread(ratios[w], 2) if tb else "-"])
    goals = []
    statement = f"after the fill at W = {CORES}: farm/before <= {BEFORE_GOAL:.2f}, median of " \
                f"the paired ratios"
    if before:
        m = statistics.median(ratios[CORES])
        goals.append(goal(statement, m <= BEFORE_GOAL, f"{m:.2f}",
                          "by %.2fx" % (m / BEFORE_GOAL)))
    else:
        goals.append(skipped(statement, NO_BEFORE))
    if 4 in after and 1 in after:
        m1, m4 = statistics.median(after[1]), statistics.median(after[4])
        goals.append(goal(f"T_after(4) <= {FALL_GOAL} T_after(1), by medians",
                          m4 <= FALL_GOAL * m1, f"{m4:.3f} s against {FALL_GOAL} x {m1:.3f} s",
                          "by %.2fx" % (m4 / (FALL_GOAL * m1))))
    if 4 in after and CORES > 4:
        met, state = rise(after[4], after[CORES], unit="ms")
        goals.append(goal(f"T_after({CORES}) <= T_after(4), by medians within noise", met,
                          f"{statistics.median(after[CORES]):.3f} s against "
                          f"{statistics.median(after[4]):.3f} s", state=state))
    against = f"paired against {before_name()}" if before else f"no pairs: {NO_BEFORE}"
    plot(after, earlier, ratios, run, before)
    return [TSection("afterfill", "afterfill",
                     f"After the fill, N = {HANDOUT_N}, L = 1 ({L1_PAIRS} "
                     f"{'pairs' if before else 'runs'}, {against})",
                     table(["W", "fill s", "farm after the fill s", "before after the fill s",
                            "farm/before (pairwise)"], rows), goals)]


COLUMNS = ["W", "farm_q1", "farm_median", "farm_q3", "farm_min", "farm_max",
           "before_q1", "before_median", "before_q3", "before_min", "before_max",
           "ratio_q1", "ratio_median", "ratio_q3", "ratio_min", "ratio_max", "goal", "time_goal"]


def plot(after, earlier, ratios, run, before):
    nan = (math.nan,) * 5
    m1 = statistics.median(after[1]) if 1 in after else math.nan
    m4 = statistics.median(after[4]) if 4 in after else math.nan
    rows = []
    for w in after:
        b, r = earlier[w], ratios[w]
        time_goal = FALL_GOAL * m1 if w == 4 else (m4 if w == CORES and CORES > 4 else math.nan)
        rows.append((w, *quartiles(after[w]), min(after[w]), max(after[w]),
                     *((*quartiles(b), min(b), max(b)) if b else nan),
                     *((*quartiles(r), min(r), max(r)) if r else nan),
                     BEFORE_GOAL if w == CORES and b else math.nan, time_goal))
    against = f"against {before_name()}" if before else "(no earlier build named)"
    draw(plots.TData(f"after the fill: from \"Employing workers...\" to the total, N = "
                     f"{HANDOUT_N}, L = 1, {against}{tag_title()}",
                     plots.stamp(run, L1_PAIRS, "alternating pairs" if before else "runs"),
                     COLUMNS, rows))


def time_goal_title(workers, value):
    w = f"{workers[0]:g}"
    return (f"goal at W = {w}: at most {FALL_GOAL} T_after(1)" if w == "4"
            else f"goal at W = {w}: at most T_after(4)")


def draw(data):
    """Both panels when the data has a before, else the farm's times alone."""
    paired = not all(math.isnan(v) for v in data.values("ratio_median"))
    series = [("farm", "farm")] + ([("before", "before")] if paired else [])
    tops = [v for stem, _ in series for v in data.values(f"{stem}_q3")]
    top = max(tops + [v for v in data.values("time_goal") if not math.isnan(v)]) * 1.15
    blocks, goals = plots.goal_steps(data, "time_goal", time_goal_title)
    panels = [plots.times_panel(data, series, f"set yrange [0:{top:.3f}]\n{blocks}",
                                extra=goals, label="time after the fill T_after(W), s")]
    if paired:
        panels.append(plots.ratio_panel(data, "farm/before"))
    # One width either way: the title and the stamp under the panels need it.
    plots.write_plot("after-fill", data, panels, size=(1040, 480))


FIGURE = TFigure("afterfill", measure, ["farm", "farm_write_stamps"], lambda: [GNUPLOT],
                 before=True)
