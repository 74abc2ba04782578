"""farm.exe under Wine, for the figures that run it (wine, gather): the tools it needs, its
command and its prefix."""

import os
import sys
from pathlib import Path

from .lines import TLineRun, check_output
from .runner import WINDOWS_TRIPLETS, farm_input, have_file, have_program, windows_binary, \
    windows_build
from .settings import ROOT, log


def wine_tools():
    """Wine of both widths, as cmake/wine-run.sh looks for them, and the cross compilers of the
    widths that no FARM_BENCH_WIN<width> names."""
    debian = Path("/usr/lib/wine").is_dir()
    tools = [("wine", have_program("wine"), "wine"), ("flock", have_program("flock"), "util-linux"),
             ("32-bit Wine", lambda: not debian or have_file("/usr/lib/wine/wine")(),
              "wine32, after dpkg --add-architecture i386"),
             ("64-bit Wine", lambda: (have_file("/usr/lib/wine/wine64")() if debian else
                                      have_program("wine64")()), "wine64")]
    for width, triplet in WINDOWS_TRIPLETS.items():
        if not os.environ.get(f"FARM_BENCH_WIN{width}"):
            tools.append((f"{triplet}-g++-posix", have_program(f"{triplet}-g++-posix"),
                          f"g++-mingw-w64-{triplet.split('-')[0].replace('_', '-')}-posix"))
    return tools


def wine_command(width):
    """farm.exe under Wine as the tests start it: through cmake/wine-run.sh, in a Wine prefix
    of the bench build folder's own (made on first use)."""
    return [str(ROOT / "cmake" / "wine-run.sh"), str(windows_build(width) / "wineprefix"),
            windows_binary(width)]


def wine_ready(width):
    """One small run, so that the prefix is made and Wine's own processes run before anything
    is measured; ends the bench when the program does not run."""
    log(f"wine: preparing the {width}-bit prefix")
    run = TLineRun(wine_command(width), farm_input(1000, 1, 1), limit=600)
    faults = check_output(run.output(), 1000) if run.status == 0 else []
    if run.status != 0 or faults:
        sys.exit(f"bench/run: {windows_binary(width)} under Wine: exit status {run.status}"
                 f"{'; ' + '; '.join(faults) if faults else ''}")
