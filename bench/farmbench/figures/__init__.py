"""The figures, one module each, in the order bench/run measures them.

A figure is a TFigure: its name (what FARM_BENCH_ONLY takes), the build targets it runs, the
tools it needs, how many threads its largest run starts at once, whether it runs farm.exe,
whether it pairs against the code before a change (FARM_BENCH_BEFORE, which the runner then
builds), and measure(run), which returns its sections (report.TSection). A new figure is a
module here and a line in FIGURES."""

from dataclasses import dataclass, field
from typing import Callable


@dataclass
class TFigure:
    name: str
    measure: Callable
    targets: list = field(default_factory=list)
    tools: Callable = lambda: []
    threads: int = 0
    windows: bool = False
    before: bool = False


from . import (afterfill, crowd, crowdmem, gather, l1, limit, memory, micro,  # noqa: E402
               scaling, slow, tail, waste, wine)

FIGURES = [scaling.FIGURE, l1.FIGURE, afterfill.FIGURE, tail.FIGURE, limit.FIGURE, memory.FIGURE,
           slow.FIGURE, crowd.FIGURE, crowdmem.FIGURE, wine.FIGURE, gather.FIGURE, waste.FIGURE,
           micro.FIGURE]
NAMES = [f.name for f in FIGURES]
