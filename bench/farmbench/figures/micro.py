"""micro: the Google Benchmark microbenchmarks (bench/micro.cpp), for reading: no goal."""

import json
import subprocess
import tempfile

from ..report import TSection, table
from ..runner import spread
from ..settings import BUILD, QUICK, log
from . import TFigure


def measure(run):
    log("microbenchmarks")
    reps = 3 if QUICK else 5
    with tempfile.NamedTemporaryFile("r", suffix=".json") as out:
        subprocess.run([str(BUILD / "farm_micro"), f"--benchmark_repetitions={reps}",
                        f"--benchmark_min_time={0.05 if QUICK else 0.2}",
                        f"--benchmark_out={out.name}", "--benchmark_out_format=json"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=600)
        report = json.load(open(out.name))
    times = {}
    for run in report["benchmarks"]:
        if run.get("run_type") == "iteration":
            times.setdefault(run["name"], []).append(run["real_time"])
    rows = [[name, spread(t, 1)] for name, t in times.items()]
    return [TSection("micro", "micro", "Microbenchmarks (median of repetitions, min-max)",
             table(["benchmark", "ns per iteration"], rows), [])]


FIGURE = TFigure("micro", measure, ["farm_micro"])
