"""The bench's own package: bench/run is its entry point.

settings   what the environment asks for (FARM_BENCH_*) and the constants every figure shares
runner     the shared runner: tools, builds, timed runs, pairs, peak resident sizes, statistics
lines      runs whose output is read as it comes, and the check of a farm's output
windows    farm.exe under Wine: its builds' folders, its prefix, its command
plots      the plots: data files, stamps and gnuplot
report     tables, goals, sections, the summary of the goals and the rewrite of docs/
figures    one module per figure, listed in figures/__init__.py in the order they run
"""
