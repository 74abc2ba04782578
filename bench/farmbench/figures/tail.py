"""tail: N = 32000, L = 32 at W = 1, 2, 4, ... cores, the end of a run: from the write of the last
hand-out line ("Farmer: 0 bytes to go...") to the write of the total, as farm_write_stamps.so
stamps them with the output in /dev/null. At this level the last chunks decide when the run
ends: a hand-out that gave the last chunks to few workers would show here. Paired, the order
alternating, against the farm of the code before a change (FARM_BENCH_BEFORE); the farm's own
tail alone when none is named."""

import statistics

from ..report import TSection, goal, skipped, table
from ..runner import (TStamps, before_farm, before_name, farm_input, pairs, rise, spread,
                      worker_counts)
from ..settings import PAIRS, farm_binary, log
from . import TFigure

N, L = 32000, 32
# A rise of the tail up to this counts as noise whatever the spread: the main thread that writes
# the total is woken once the last report is in, and on a busy machine a wake-up takes that long.
FLOOR = 0.001
NO_BEFORE = "no earlier build named (FARM_BENCH_BEFORE)"


def ms(values):
    return spread([v * 1000 for v in values], 2)


def stamped(farm, w):
    return TStamps([farm], farm_input(N, w, L))


def measure(run):
    farm, before = farm_binary(), before_farm()
    results = {}
    for w in worker_counts():
        log(f"tail: W = {w}, {PAIRS} {'pairs' if before else 'runs'}")
        if before:
            results[w] = pairs(lambda: stamped(farm, w), lambda: stamped(before, w), PAIRS)
        else:
            results[w] = [stamped(farm, w) for _ in range(PAIRS)], []
    rows, goals, met_everywhere = [], [], True
    for w, (ta, tb) in results.items():
        tails, wholes = [r.tail() for r in ta], [r.whole for r in ta]
        if not tb:
            rows.append([w, ms(tails), "-", spread(wholes), "-"])
            continue
        earlier = [r.tail() for r in tb]
        whole_ratio = [a.whole / b.whole for a, b in zip(ta, tb)]
        rows.append([w, ms(tails), ms(earlier), spread(wholes), spread(whole_ratio)])
        met, state = rise(earlier, tails, FLOOR, "ms")
        met_everywhere = met_everywhere and met
        goals.append(goal(f"tail at W = {w} <= the before's, within noise", met,
                          f"{statistics.median(tails) * 1000:.2f} ms against "
                          f"{statistics.median(earlier) * 1000:.2f} ms", state=state,
                          summary=""))
    everywhere = ", ".join(map(str, results))
    statement = f"tail (last hand-out line to the total) does not grow at W = {everywhere}"
    if before:
        goals.append(goal(f"{statement}, by medians within noise", met_everywhere,
                          summary_value=", ".join(
                              f"{statistics.median([r.tail() for r in results[w][0]]) * 1000:.1f}"
                              for w in results) + " ms"))
    else:
        goals.append(skipped(statement, NO_BEFORE))
    against = f"paired against {before_name()}" if before else f"no pairs: {NO_BEFORE}"
    return [TSection("tail", "tail", f"The end of a run, N = {N}, L = {L} ({PAIRS} "
                     f"{'pairs' if before else 'runs'}, {against})",
                     table(["W", "farm tail ms", "before tail ms", "farm whole run s",
                            "farm/before whole run (pairwise)"], rows), goals)]


FIGURE = TFigure("tail", measure, ["farm", "farm_write_stamps"], before=True)
