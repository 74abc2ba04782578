"""l1: N = 10^8, L = 1, farm against the printing OpenMP peer (its values in the farm's own
storage) at W = 1, 2, 4, 8 and cores; and from the same runs whether the farm's T(W) rises with W.
Plotted as scaling-l1.svg."""

import statistics

from .. import plots
from ..report import TSection, goal, table, tag_title
from ..runner import GNUPLOT, farm_input, mad, pairs, quartiles, rise, spread, timed
from ..settings import BUILD, CORES, HANDOUT_N, L1_PAIRS, farm_binary, log
from . import TFigure

# farm / printing peer: with one or two workers both programs do the same work on as many
# threads, and the farm leads only by what its ordered merge saves; from four on the peer's one
# chunk at a time through OpenMP's counter is its wall, which the farm's hand-out must not share.
FEW_GOAL, MANY_GOAL = 0.9, 0.65
FEW = 2  # the most workers that FEW_GOAL is for


def worker_counts():
    return sorted({1, 2, 4, 8, CORES})


def peer_goal(w):
    """The goal for farm/peer at W = w."""
    return FEW_GOAL if w <= FEW else MANY_GOAL


def measure(run):
    farm, peer = farm_binary(), str(BUILD / "farm_omp_print_peer")
    results = {}
    for w in worker_counts():
        log(f"l1: W = {w}, {L1_PAIRS} pairs")
        tf, tp = pairs(lambda: timed([farm], farm_input(HANDOUT_N, w, 1)),
                       lambda: timed([peer, str(HANDOUT_N), str(w), "1"]), L1_PAIRS)
        results[w] = (tf, tp, [f / p for f, p in zip(tf, tp)])
    sections = [peer_section(results), steps_section(results)]
    plot(results, run)
    return sections


def peer_section(results):
    rows, goals = [], []
    for w, (tf, tp, ratio) in results.items():
        rows.append([w, spread(tf), spread(tp), spread(ratio, 2), f"<= {peer_goal(w):.2f}"])
    for w in results:
        m, limit = statistics.median(results[w][2]), peer_goal(w)
        group = ", ".join(str(v) for v in results if peer_goal(v) == limit)
        goals.append(goal(f"farm/peer at W = {w} <= {limit:.2f}", m <= limit, f"{m:.2f}",
                          "by %.2fx" % (m / limit),
                          summary=f"farm/peer <= {limit:.2f} at W = {group}"))
    return TSection("l1", "l1", f"Farm against the printing peer, N = {HANDOUT_N}, L = 1 "
                    f"({L1_PAIRS} pairs)",
                    table(["W", "farm T(W) s", "printing peer T(W) s", "farm/peer (pairwise)",
                           "goal"], rows), goals)


def steps_section(results):
    """No slowdown from more workers: the farm's medians at every W, from the same runs."""
    chain = sorted(results)
    rows, goals, steps_met = [], [], True
    for w in chain:
        tf, tp = results[w][0], results[w][1]
        rows.append([w, f"{statistics.median(tf):.3f}", f"{mad(tf):.3f}",
                     f"{statistics.median(tp):.3f}"])
    for low, high in zip(chain, chain[1:]):
        tl, th = results[low][0], results[high][0]
        met, state = rise(tl, th)
        steps_met = steps_met and met
        goals.append(goal(f"T({high}) <= T({low})", met,
                          f"{statistics.median(th):.3f} s against {statistics.median(tl):.3f} s",
                          state=state, summary=""))
    order = " <= ".join(f"T({w})" for w in reversed(chain))
    medians = ", ".join(f"{statistics.median(results[w][0]):.3f}" for w in reversed(chain))
    goals.append(goal(f"{order}, by medians within noise", steps_met,
                      summary_value=f"{medians} s"))
    return TSection("l1", "steps", f"No slowdown from more workers, N = {HANDOUT_N}, L = 1 (the "
                    f"farm's runs against the printing peer)",
                    table(["W", "farm T(W) median s", "farm MAD s",
                           "printing peer T(W) median s"], rows), goals)


COLUMNS = ["W", "farm_q1", "farm_median", "farm_q3", "farm_min", "farm_max",
           "peer_q1", "peer_median", "peer_q3", "peer_min", "peer_max",
           "ratio_q1", "ratio_median", "ratio_q3", "ratio_min", "ratio_max", "goal"]


def plot(results, run):
    rows = [(w, *quartiles(tf), min(tf), max(tf), *quartiles(tp), min(tp), max(tp),
             *quartiles(ratio), min(ratio), max(ratio), peer_goal(w))
            for w, (tf, tp, ratio) in results.items()]
    draw(plots.TData(f"farm against the printing OpenMP peer, N = {HANDOUT_N}, L = 1"
                     f"{tag_title()}", plots.stamp(run, L1_PAIRS), COLUMNS, rows))


def draw(data):
    top = max(data.values("farm_q3") + data.values("peer_q3")) * 1.15
    plots.write_plot("scaling-l1", data, [
        plots.times_panel(data, [("farm", "farm"), ("peer", "printing peer")],
                          f"set yrange [0:{top:.3f}]"),
        plots.ratio_panel(data, "farm/peer")],
        size=(1040, 480))


FIGURE = TFigure("l1", measure, ["farm", "farm_omp_print_peer"], lambda: [GNUPLOT])
