"""What a run reports: tables, goals, one section per table, and the rewrite of
docs/PERFORMANCE.md (the summary of the goals at its top, the measured sections below it)."""

import re
import subprocess
import time
from dataclasses import dataclass, field
from pathlib import Path

from .settings import CORES, ROOT, SLUG, TAG, log
from . import runner


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    lines += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    return "\n".join(lines)


def verdict(met, missed=""):
    return "met" if met else ("missed" + (f" {missed}" if missed else ""))


@dataclass
class TGoal:
    """One goal's line under a table, and its row in the summary of the goals.

    text: the line as printed; met: whether it is met, None for a note that is no goal or a goal
    not measured (skipped); summary: the row's name in the summary, goals of a section with the
    same name sharing one row (None: no row); value: what the row shows as the latest figure;
    state: met, or missed and by how much; skipped: why a goal was not measured, "" when it was."""
    text: str
    met: bool | None = None
    summary: str | None = None
    value: str = ""
    state: str = ""
    skipped: str = ""


def goal(statement, met, value=None, missed="", state=None, summary=None, summary_value=None):
    """A goal printed as "statement: value (state)", or "statement: state" without a value; its
    summary row is named summary (the statement itself by default) and shows summary_value (the
    value by default)."""
    state = state or verdict(met, missed)
    text = f"{statement}: {value} ({state})" if value is not None else f"{statement}: {state}"
    shown = summary_value if summary_value is not None else (value or "")
    return TGoal(text, met, statement if summary is None else summary, shown,
                 verdict(met, missed))


def note(text):
    """A line under a table that is no goal."""
    return TGoal(text)


def skipped(statement, why, summary=None):
    """A goal that this run could not measure: its line and its summary row say why, instead of
    calling it met or missed."""
    return TGoal(f"{statement}: not measured, {why}", None,
                 statement if summary is None else summary, why, "not measured", why)


@dataclass
class TSection:
    """One table of a figure: its key in docs/PERFORMANCE.md, its title, the table and the goals
    under it; figure is the name FARM_BENCH_ONLY takes."""
    figure: str
    key: str
    title: str
    body: str
    goals: list = field(default_factory=list)


@dataclass
class TRun:
    """What every section and plot of one run says of it: when it was measured (UTC), the load
    average at the start (load_minute: its one-minute figure alone), and the machine."""
    stamp: str
    load: str
    load_minute: str

    @staticmethod
    def start():
        # The averages trail a crowd run by minutes (its runnable threads count), so the tasks
        # running at this moment are given beside them.
        fields = Path("/proc/loadavg").read_text().split()
        return TRun(time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()),
                    f"{' '.join(fields[:3])} ({fields[3].split('/')[0]} running)", fields[0])

    def machine_line(self):
        """The machine in a few words, for a plot's stamp."""
        return f"{CORES} cores ({cpu_model()}), load average {self.load_minute} at the start"


def cpu_model():
    for line in Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            return line.split(":", 1)[1].strip()
    return "unknown"


def machine():
    model = cpu_model()
    kernel = subprocess.run(["uname", "-sr"], capture_output=True, text=True).stdout.strip()
    compiler = subprocess.run(["c++", "--version"], capture_output=True,
                              text=True).stdout.splitlines()[0]
    return f"{CORES} cores (nproc), {model}; {kernel}; {compiler}"


def tag_title():
    return f" [{TAG}]" if TAG else ""


def keyed(section):
    """The section's key and title, a variant's named after it."""
    if SLUG and section.key != "machine":
        return f"{section.key}-{SLUG}", f"{section.title}{tag_title()}"
    return section.key, section.title


def render(section, stamp):
    key, title = keyed(section)
    lines = [f"<!-- bench/run: {key} -->", f"### {title}", "", stamp, "", section.body, ""]
    lines += [f"- {g.text}" for g in section.goals]
    if section.goals:
        lines.append("")
    return "\n".join(lines)


def printed(rendered):
    """The sections as bench/run prints them: without the markers that docs/ needs."""
    return "\n".join(re.sub(r"^<!-- .* -->\n", "", text) for text in rendered.values())


# --- the summary of the goals ------------------------------------------------------------------


SUMMARY_HEADER = ["goal", "figure: how it is measured", "latest", "met?", "measured"]


def summary_rows(section, run):
    """The summary's rows of one section: one per summary name, in the order of its goals."""
    groups = {}
    for g in section.goals:
        if (g.met is None and not g.skipped) or not g.summary:
            continue
        groups.setdefault(g.summary, []).append(g)
    rows = []
    for name, goals in groups.items():
        met = all(g.met for g in goals)
        missed = [g.state for g in goals if not g.met]
        if any(g.skipped for g in goals):
            state = "not measured"
        elif met:
            state = "met"
        elif len(goals) == 1:
            state = "**missed**" + missed[0][len("missed"):]
        else:
            state = f"**missed** ({len(missed)} of {len(goals)})"
        value = ", ".join(g.value for g in goals if g.value)
        # The figure's name on every row (rows are kept by it), how it is measured on the first.
        how = f"`{section.figure}`" + ("" if rows else f": {section.title}")
        rows.append([name, how, value, state, run.stamp])
    return rows


def write_docs(sections, rendered, run):
    """Puts the sections just measured into the measured part of docs/PERFORMANCE.md, and their
    goals into the summary at its top, keeping what figures not run this time wrote there."""
    path = ROOT / "docs" / "PERFORMANCE.md"
    begin, end = "<!-- bench/run: begin -->", "<!-- bench/run: end -->"
    goals_begin, goals_end = "<!-- bench/run: goals begin -->", "<!-- bench/run: goals end -->"
    old = path.read_text() if path.exists() else (
        f"# Performance\n\n{goals_begin}\n{goals_end}\n\n{begin}\n{end}\n")
    head, rest = old.split(begin, 1)
    measured, tail = rest.split(end, 1)
    kept = {}
    for part in re.split(r"(?=<!-- bench/run: [a-z0-9-]+ -->)", measured):
        match = re.match(r"<!-- bench/run: ([a-z0-9-]+) -->", part)
        if match:
            kept[match.group(1)] = part.strip() + "\n"
    kept.update(rendered)
    order = ["machine", "scaling", "l1", "steps", "afterfill", "tail", "limit", "memory", "slow",
             "crowd", "crowdmem", "wine", "gather", "waste", "micro"]
    # A variant's section follows the plain one of its figure.
    rank = {k: (order.index(k.split("-")[0]) if k.split("-")[0] in order else len(order),
                "-" in k, k) for k in kept}
    body = "\n".join(kept[k] for k in sorted(kept, key=rank.get))
    if goals_begin in head and not SLUG:
        head = replace_summary(head, goals_begin, goals_end, sections, run)
    text = f"{head}{begin}\n{body}\n{end}{tail}"
    runner.replace_file(path, lambda new: new.write_text(text))
    log(f"wrote {path}")


def replace_summary(head, goals_begin, goals_end, sections, run):
    """The summary table between its markers, the rows of the figures just run replacing
    theirs; a variant's goals stay out of it, the summary is the plain build's."""
    before, rest = head.split(goals_begin, 1)
    old, after = rest.split(goals_end, 1)
    ran = {s.figure for s in sections if s.key != "machine"}
    rows = {}
    for line in old.splitlines():
        match = re.match(r"\| (.*?) \| `([a-z0-9]+)`", line)
        if match and match.group(2) not in ran:
            rows.setdefault(match.group(2), []).append(line)
    for section in sections:
        if section.key != "machine":
            rows.setdefault(section.figure, [])
            rows[section.figure] += ["| " + " | ".join(r) + " |"
                                     for r in summary_rows(section, run)]
    from .figures import NAMES
    order = [n for n in NAMES if n in rows] + [n for n in rows if n not in NAMES]
    lines = ["| " + " | ".join(SUMMARY_HEADER) + " |",
             "|" + "|".join("---" for _ in SUMMARY_HEADER) + "|"]
    lines += [line for n in order for line in rows[n]]
    return f"{before}{goals_begin}\n" + "\n".join(lines) + f"\n{goals_end}{after}"
