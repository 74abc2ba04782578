"""The plots: each a data file (NAME.dat) and its drawing (NAME.svg) by gnuplot, in docs/ with
FARM_BENCH_DOCS=1 and in the build folder's plots/ otherwise.

Every plot says what it shows: a stamp under it (when, how many pairs, the machine and its load),
the real W as ticks, the spread as quartiles (the middle half of the runs: the extremes of a
noisy machine say little), and each ratio on an axis of its own with its goal drawn in. The keys
sit above the panels, where no data can be."""

import math
import shutil
import subprocess
import tempfile
from pathlib import Path

from . import runner
from .settings import PLOTS, QUICK, SLUG, log

GOAL_STYLE = "linecolor rgb 'gray30' dashtype 2 linewidth 2"
# A figure whose goal changes with W draws each of its steps in a style of its own.
STEP_STYLES = [GOAL_STYLE, "linecolor rgb 'dark-orange' dashtype 4 linewidth 2",
               "linecolor rgb 'dark-cyan' dashtype 3 linewidth 2"]


def tagged(name):
    """A plot's file name, with the variant's name before the extension."""
    if not SLUG:
        return name
    stem, ext = name.rsplit(".", 1)
    return f"{stem}-{SLUG}.{ext}"


class TData:
    """The rows of a plot's data file, by column name; the file's header says what was measured,
    when and on what, so that the file stands on its own."""

    def __init__(self, title, stamp, columns, rows):
        self.title, self.stamp, self.columns, self.rows = title, stamp, columns, rows

    @staticmethod
    def read(path):
        """The data of a file that text() wrote, to draw its plot again."""
        lines = Path(path).read_text().splitlines()
        rows = [tuple(float(v) for v in line.split()) for line in lines[3:] if line.strip()]
        return TData(lines[0][2:], lines[1][2:], lines[2][2:].split(), rows)

    def col(self, name):
        """The gnuplot column number of name."""
        return self.columns.index(name) + 1

    def bars(self, stem, title, x="1", style=""):
        """A series of medians with their quartiles: the columns stem_median, stem_q1, stem_q3,
        at x (an expression of the columns: "($1*0.97)" moves it aside)."""
        return (f"using {x}:{self.col(stem + '_median')}:{self.col(stem + '_q1')}:"
                f"{self.col(stem + '_q3')} with yerrorlines {style} title '{title}'")

    def goal(self, title):
        """The goal column as a line."""
        return f"using 1:{self.col('goal')} with lines {GOAL_STYLE} title '{title}'"

    def values(self, name):
        return [row[self.columns.index(name)] for row in self.rows]

    def text(self):
        lines = [f"# {self.title}", f"# {self.stamp}", "# " + " ".join(self.columns)]
        lines += [" ".join(f"{v:.6g}" for v in row) for row in self.rows]
        return "\n".join(lines) + "\n"


def stamp(run, pairs, what="alternating pairs"):
    """The line under a plot: when it was measured, its pairs (or what else a point is made
    of), the machine and its load."""
    end = Path("/proc/loadavg").read_text().split()[0]
    return (f"measured {run.stamp}, {pairs} {what} a point"
            f"{' (quick mode)' if QUICK else ''}; {run.machine_line()}, {end} at the end; "
            f"bars: quartiles (the middle half of the runs)")


def workers_axis(data):
    """W on a log scale, one tick per W measured, labelled with its own number."""
    workers = data.values("W")
    ticks = ", ".join(f'"{w:g}" {w:g}' for w in workers)
    return (f"set logscale x 2\nset xrange [0.8:{max(workers) * 1.25:.2f}]\n"
            f"set xtics ({ticks})\nunset mxtics")


RATIO_STYLE = "linecolor rgb 'dark-violet'"


def ratio_range(data, stem="ratio"):
    """A y range for a ratio panel that holds its quartiles and its goal line."""
    points = data.values(stem + "_q1") + data.values(stem + "_q3") + data.values("goal")
    points = [p for p in points if not math.isnan(p)]
    return f"set yrange [{max(0.0, min(points) - 0.1):.2f}:{max(points) + 0.1:.2f}]"


def goal_steps(data, column="goal", title=None):
    """A goal that changes with W, drawn as steps: each run of neighbouring W with the same goal
    in the column (nan where a W has none) one horizontal line, reaching half-way (on the log
    axis) to the W beside it. title(workers, goal) names a step, by default "goal at W = 1, 2:
    at most 0.90". Returns (the datablocks to put before the plot command, its clauses)."""
    workers, goals = data.values("W"), data.values(column)
    runs = []
    for i, value in enumerate(goals):
        if math.isnan(value):
            continue
        if runs and runs[-1][1] == i - 1 and goals[runs[-1][0]] == value:
            runs[-1][1] = i
        else:
            runs.append([i, i])
    title = title or (lambda ws, value: f"goal at W = {', '.join(f'{w:g}' for w in ws)}: "
                                        f"at most {value:.2f}")
    blocks, clauses = [], []
    for k, (first, last) in enumerate(runs):
        low = math.sqrt(workers[first - 1] * workers[first]) if first else 0.8
        high = (math.sqrt(workers[last] * workers[last + 1]) if last + 1 < len(workers)
                else max(workers) * 1.25)
        blocks += [f"$goal{k} << EOD", f"{low:.4g} {goals[first]:.6g}",
                   f"{high:.4g} {goals[first]:.6g}", "EOD"]
        clauses.append(f"$goal{k} using 1:2 with lines {STEP_STYLES[k % len(STEP_STYLES)]} "
                       f"title '{title(workers[first:last + 1], goals[first])}'")
    return "\n".join(blocks), clauses


def write_plot(name, data, panels, size=(1280, 480)):
    """NAME.dat from data and NAME.svg drawn by gnuplot from panels (the panels' commands, side by
    side), both put in place only once gnuplot has drawn the plot, so that a failure leaves the
    old pair. Returns the path of the drawing."""
    PLOTS.mkdir(parents=True, exist_ok=True)
    dat, svg = PLOTS / tagged(f"{name}.dat"), PLOTS / tagged(f"{name}.svg")
    with tempfile.TemporaryDirectory(prefix="farm-bench-plot-") as folder:
        new_dat, new_svg = Path(folder) / dat.name, Path(folder) / svg.name
        new_dat.write_text(data.text())
        width = 1.0 / len(panels)
        script = [f"set output '{new_svg}'",
                  f"set terminal svg size {size[0]},{size[1]} dynamic font 'sans,12'",
                  "set encoding utf8", "set termoption noenhanced",
                  f"set multiplot title '{data.title}'"]
        # The stamp under the panels, in two lines so that a long one still fits.
        measured, _, bars = data.stamp.partition("; bars: ")
        script += [f"set label 98 '{measured}' at screen 0.5, screen 0.05 center font 'sans,11'",
                   f"set label 99 '{'bars: ' + bars if bars else ''}' at screen 0.5, screen 0.015 "
                   f"center font 'sans,11'"]
        for i, panel in enumerate(panels):
            script += [f"set origin {i * width:.4f}, 0.09", f"set size {width:.4f}, 0.84",
                       "set key tmargin horizontal center samplen 2", "set grid",
                       "set xlabel 'workers W'", panel(new_dat), "unset label 98",
                       "unset label 99"]
        script.append("unset multiplot")
        subprocess.run(["gnuplot"], check=True, input="\n".join(script).encode())
        runner.replace_file(dat, lambda path: shutil.copyfile(new_dat, path))
        runner.replace_file(svg, lambda path: shutil.copyfile(new_svg, path))
    log(f"wrote {svg} and {dat.name}")
    return svg


def times_panel(data, series, scale="set logscale y 2", extra=(), label="wall time T(W), s"):
    """T(W) of each program, series [(column stem, title)], moved a little apart at each W so
    that their bars do not hide each other; scale sets the y axis (and may define datablocks),
    extra adds plot clauses (goal steps), label names the axis."""
    def panel(dat):
        sources = [f"'{dat}'"] + ["''"] * (len(series) - 1)
        shifts = [1 + 0.06 * (i - (len(series) - 1) / 2) for i in range(len(series))]
        lines = [f"{source} {data.bars(stem, title, f'($1*{shift:.2f})')}"
                 for source, (stem, title), shift in zip(sources, series, shifts)]
        return reset("\n".join([workers_axis(data), scale,
                                 f"set ylabel '{label}: median and quartiles'",
                                 "plot " + ", \\\n     ".join(lines + list(extra))]))
    return panel


def ratio_panel(data, title, goal_title=None):
    """The pairwise ratio (the ratio_* columns) on an axis of its own, with its goal: one line
    titled goal_title, or without it the goal column's steps (goal_steps)."""
    def panel(dat):
        if goal_title is None:
            blocks, goals = goal_steps(data)
        else:
            blocks, goals = "", [f"'{dat}' {data.goal(goal_title)}"]
        return reset("\n".join([
            workers_axis(data), ratio_range(data), blocks,
            f"set ylabel '{title}, pairwise: median and quartiles'",
            f"plot '{dat}' {data.bars('ratio', title, style=RATIO_STYLE)}, \\\n     " +
            ", \\\n     ".join(goals)]))
    return panel


def reset(panel):
    """A panel's commands after those of the panel before it are undone."""
    return "\n".join(["unset logscale", "set autoscale", "unset arrow", panel])
