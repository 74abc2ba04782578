"""waste: the instructions per WasteTime step under callgrind, the real routine against the
reference (bench/waste_reference.cpp)."""

import re
import subprocess
import tempfile
from pathlib import Path

from ..report import TSection, goal, table
from ..runner import have_program
from ..settings import BUILD, log
from . import TFigure


def callgrind_instructions(variant, level):
    with tempfile.TemporaryDirectory() as folder:
        out = Path(folder) / "callgrind.out"
        subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
                        str(BUILD / "farm_waste_count"), variant, str(level)],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        match = re.search(r"^summary:\s+(\d+)", out.read_text(), re.MULTILINE)
        return int(match.group(1))


def measure(run):
    low, high = 2, 22
    steps = (high - low) * 1023
    rows, per_step = [], {}
    for variant in ("real", "reference"):
        log(f"callgrind: {variant}")
        a, b = callgrind_instructions(variant, low), callgrind_instructions(variant, high)
        per_step[variant] = (b - a) / steps
        rows.append([variant, a, b, f"{per_step[variant]:.2f}"])
    diff = per_step["real"] / per_step["reference"] - 1
    goals = [goal("real within 5% of the reference", abs(diff) <= 0.05, f"{diff * 100:+.1f}%")]
    return [TSection("waste", "waste", "Instructions per WasteTime step (callgrind)",
             table(["WasteTime", f"instructions at L={low}", f"at L={high}", "per step"], rows),
             goals)]


FIGURE = TFigure("waste", measure, ["farm_waste_count"],
                 lambda: [("valgrind", have_program("valgrind"), "valgrind")])
