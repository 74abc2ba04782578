"""scaling: N = 32000, L = 32, farm against the OpenMP peer at W = 1, 2, 4, ... cores. At this
level a value costs about 240 µs, so the figure shows what the farming costs against a plain
parallel loop when the busy work dominates; plotted as scaling.svg."""

import statistics

from .. import plots
from ..report import TSection, goal, table, tag_title
from ..runner import GNUPLOT, farm_input, pairs, quartiles, spread, timed, worker_counts
from ..settings import BUILD, PAIRS, farm_binary, log
from . import TFigure

N, L = 32000, 32
GOAL = 1.0  # farm / OpenMP at every W
E4_GOAL = 0.95  # E(4) from the fastest runs


def measure(run):
    farm, peer = farm_binary(), str(BUILD / "farm_omp_peer")
    results = {}
    for w in worker_counts():
        log(f"scaling: W = {w}, {PAIRS} pairs")
        tf, tp = pairs(lambda: timed([farm], farm_input(N, w, L)),
                       lambda: timed([peer, str(N), str(w), str(L)]), PAIRS)
        results[w] = (tf, tp, [f / p for f, p in zip(tf, tp)])
    t1f = statistics.median(results[1][0])
    t1p = statistics.median(results[1][1])
    b1f, b1p = min(results[1][0]), min(results[1][1])
    rows, data = [], []
    for w, (tf, tp, ratio) in results.items():
        mf, mp = statistics.median(tf), statistics.median(tp)
        ef, ep = t1f / (w * mf), t1p / (w * mp)
        # From the fastest run of each point: what a quiet machine gives, where the medians
        # carry whatever the neighbours did during the W = 1 runs.
        bf, bp = b1f / (w * min(tf)), b1p / (w * min(tp))
        rows.append([w, spread(tf), spread(tp), spread(ratio), f"{ef:.3f} / {bf:.3f}",
                     f"{ep:.3f} / {bp:.3f}"])
        data.append((w, *quartiles(tf), min(tf), max(tf), *quartiles(tp), min(tp), max(tp),
                     ef, ep, *quartiles(ratio), min(ratio), max(ratio), GOAL))
    text = table(["W", "farm T(W) s", "OpenMP T(W) s", "farm/OpenMP (pairwise)",
                  "farm E(W) median / best", "OpenMP E(W) median / best"], rows)
    worst = max(statistics.median(r[2]) for r in results.values())
    over = (worst / GOAL - 1) * 100
    # A median over by a hair prints as 1.000: the per cent says that it is over.
    goals = [goal(f"farm/OpenMP <= {GOAL:.2f} at every W", worst <= GOAL,
                  f"worst median {worst:.3f}",
                  "by %.1f%%" % over if over >= 0.05 else "by less than 0.1%")]
    if 4 in results:
        e4 = b1f / (4 * min(results[4][0]))
        goals.append(goal(f"E(4) >= {E4_GOAL}, from the fastest runs", e4 >= E4_GOAL,
                          f"{e4:.3f}"))
    plot(data, run)
    return [TSection("scaling", "scaling", f"Scaling, N = {N}, L = {L} ({PAIRS} pairs)", text,
                     goals)]


COLUMNS = ["W", "farm_q1", "farm_median", "farm_q3", "farm_min", "farm_max",
           "omp_q1", "omp_median", "omp_q3", "omp_min", "omp_max", "farm_E", "omp_E",
           "ratio_q1", "ratio_median", "ratio_q3", "ratio_min", "ratio_max", "goal"]


def plot(rows, run):
    draw(plots.TData(f"farm against OpenMP, N = {N}, L = {L}{tag_title()}",
                     plots.stamp(run, PAIRS), COLUMNS, rows))


def draw(data):
    c = data.col

    def efficiency(dat):
        return plots.reset(f"""{plots.workers_axis(data)}
set yrange [0:1.15]
set ylabel 'efficiency E(W) = T(1)/(W T(W)), medians'
plot '{dat}' using 1:{c('farm_E')} with linespoints title 'farm E(W)', \\
     '' using 1:{c('omp_E')} with linespoints title 'OpenMP E(W)'""")

    plots.write_plot("scaling", data, [
        plots.times_panel(data, [("farm", "farm"), ("omp", "OpenMP")]), efficiency,
        plots.ratio_panel(data, "farm/OpenMP", f"goal: at most {GOAL:.0f}")])


FIGURE = TFigure("scaling", measure, ["farm", "farm_omp_peer"], lambda: [GNUPLOT])
