"""Starts the built farm program for the test scripts and collects what it did.

The program is pointed at, never copied: --program PATH (or the environment variable
FARM_PROGRAM), optionally behind a runner prefix such as "wine" (--runner, FARM_RUNNER), with the
line break the build writes (--line-break lf|crlf, FARM_LINE_BREAK).

Children run with the default SIGPIPE disposition (subprocess's restore_signals, kept on): a
parent that ignores SIGPIPE would pass that on and hide a program that forgot to handle a pipe
whose reader has gone. Each child runs in its own session so that a hang can be ended whole.
"""

from __future__ import annotations

import argparse
import dataclasses
import fcntl
import os
import resource
import select
import shlex
import signal
import subprocess
import tempfile
import time
from typing import Callable, Sequence

LINE_BREAKS = {"lf": "\n", "crlf": "\r\n"}

# A child's standard stream that is closed before the program starts (`<&-`, `>&-`).
CLOSED = "closed"


class Hang(AssertionError):
    """The program did not end within its time limit."""


def read_until(stream, deadline: float, done: Callable[[bytes], bool] | None = None,
               seen: bytes = b"", end_ok: bool = False) -> bytes:
    """Reads a child's pipe (a stream or a file descriptor) on top of seen until done(all read so
    far), or to its end when done is None; raises Hang past the deadline (time.monotonic()). A
    pipe that ends before done fails, unless end_ok."""
    fd = stream if isinstance(stream, int) else stream.fileno()
    while done is None or not done(seen):
        left = deadline - time.monotonic()
        if left <= 0:
            raise Hang(f"still reading at the time limit; output so far ends {seen[-300:]!r}")
        if select.select([fd], [], [], left)[0]:
            piece = os.read(fd, 1 << 16)
            if not piece:
                if done is None or end_ok:
                    break
                raise AssertionError(f"output ended early; it ends {seen[-300:]!r}")
            seen += piece
    return seen


def read_slowly(fd: int, deadline: float, piece: int = 512, pause: float = 0.001) -> bytes:
    """Reads a pipe to its end slower than the program writes: at most piece bytes at a time, a
    pause after each; raises Hang past the deadline (time.monotonic())."""
    seen = b""
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            raise Hang(f"slow reader still reading at the time limit; output so far ends "
                       f"{seen[-300:]!r}")
        if select.select([fd], [], [], left)[0]:
            data = os.read(fd, piece)
            if not data:
                return seen
            seen += data
            time.sleep(pause)


def one_page_pipe() -> tuple[int, int]:
    """A pipe of one page (on Linux): a writer finds it full long before a run ends."""
    read_end, write_end = os.pipe()
    try:
        fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, 4096)
    except (AttributeError, OSError):
        pass  # not Linux: the pipe keeps its size
    return read_end, write_end


@dataclasses.dataclass
class Result:
    returncode: int
    stdout: bytes
    stderr: bytes
    seconds: float
    cpu_seconds: float

    @property
    def signal(self) -> int | None:
        return -self.returncode if self.returncode < 0 else None

    def describe(self) -> str:
        status = (f"killed by signal {self.signal} ({signal.Signals(self.signal).name})"
                  if self.signal else f"exit status {self.returncode}")
        return (f"{status} after {self.seconds:.2f} s; stderr {self.stderr[:1500]!r}; "
                f"stdout ends {self.stdout[-300:]!r}")


def add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--program", default=os.environ.get("FARM_PROGRAM"),
                        help="the built farm executable (default: $FARM_PROGRAM)")
    parser.add_argument("--runner", default=os.environ.get("FARM_RUNNER", ""),
                        help='command prefix that starts the program, e.g. "wine" '
                             "(default: $FARM_RUNNER)")
    parser.add_argument("--line-break", choices=sorted(LINE_BREAKS),
                        default=os.environ.get("FARM_LINE_BREAK", "lf"),
                        help="line break the program writes (default: $FARM_LINE_BREAK or lf)")
    parser.add_argument("--timeout-scale", type=float, default=1.0,
                        help="multiply every time limit by this (slow machines, emulators)")


class Farm:
    """How to start the program under test."""

    def __init__(self, program: str, runner: str = "", line_break: str = "lf",
                 timeout_scale: float = 1.0):
        if not program:
            raise SystemExit("no program: give --program PATH or set FARM_PROGRAM")
        if not os.access(program, os.X_OK) and not runner:
            raise SystemExit(f"{program}: not an executable file")
        self.program = os.path.abspath(program)
        self.runner = shlex.split(runner)
        self.line_break = LINE_BREAKS[line_break]
        self.timeout_scale = timeout_scale
        self.env = dict(os.environ)
        # Wine's own diagnostics would land on the program's standard error.
        self.env.setdefault("WINEDEBUG", "-all")

    @classmethod
    def from_arguments(cls, arguments: argparse.Namespace) -> "Farm":
        return cls(arguments.program, arguments.runner, arguments.line_break,
                   arguments.timeout_scale)

    @property
    def native(self) -> bool:
        """True when the program runs directly, without a runner in between."""
        return not self.runner

    def command(self, wrapper: list[str] | None = None) -> list[str]:
        return (wrapper or []) + self.runner + [self.program]

    def start(self, *, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
              limits: dict[int, int] | None = None, user: int | None = None,
              wrapper: list[str] | None = None, command: list[str] | None = None
              ) -> subprocess.Popen:
        """Starts the program. A stream given as CLOSED is closed in the child before it runs;
        limits are resource limits (resource.RLIMIT_*: value) set in the child; user is a user
        id the child takes on (needs root), so that per-user limits count only its own tasks.
        command replaces the program, for probes of how children are started."""
        closed = [fd for fd, stream in ((0, stdin), (1, stdout), (2, stderr))
                  if stream is CLOSED]

        def prepare() -> None:
            for which, value in (limits or {}).items():
                resource.setrlimit(which, (value, value))
            if user is not None:
                os.setgroups([])
                os.setgid(user)
                os.setuid(user)
            for fd in closed:
                os.close(fd)

        def given(stream):
            # The slot of a closed stream is filled with /dev/null first, then closed.
            return subprocess.DEVNULL if stream is CLOSED else stream

        return subprocess.Popen(command or self.command(wrapper), stdin=given(stdin),
                                stdout=given(stdout),
                                stderr=given(stderr), env=self.env, restore_signals=True,
                                start_new_session=True,
                                preexec_fn=prepare if (limits or closed or user is not None) else None)

    def finish(self, child: subprocess.Popen, timeout: float, input: bytes | None = None
               ) -> tuple[bytes, bytes]:
        """Waits for a started child, feeding it input; a hang kills it and raises Hang."""
        if child.stdin is not None and child.stdin.closed:
            child.stdin = None  # the caller has already given all the input
        try:
            stdout, stderr = child.communicate(input, timeout=timeout * self.timeout_scale)
        except subprocess.TimeoutExpired:
            self.kill(child)
            child.communicate()
            raise Hang(f"{self.program} still running after {timeout * self.timeout_scale:.0f} s"
                       ) from None
        return stdout or b"", stderr or b""

    @staticmethod
    def kill(child: subprocess.Popen) -> None:
        try:
            os.killpg(child.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    def run_talking(self, talk: Callable[[subprocess.Popen, float], bytes],
                    input: bytes | None = None, *, timeout: float, watched: str = "stdout",
                    handed: Sequence[int] = (), **options) -> Result:
        """Runs the program with its streams as options say (they go to start()) while talk
        watches it: the program is started, fed input on its stdin pipe, which is then closed
        (None: talk has the pipe), talk(child, deadline) reads what it watches and returns it as
        the result's watched stream ("stdout" or "stderr"), and the program must then end. One
        time limit (timeout, scaled) covers it all: past it, Hang. A program still running on
        any way out is killed. handed: this process's ends of what the child was given (the
        write end of a pipe it writes), closed once it has started. Standard error goes to a
        temporary file unless options say where."""
        deadline = time.monotonic() + timeout * self.timeout_scale
        with tempfile.TemporaryFile() as errors:
            options.setdefault("stderr", errors)
            began = time.monotonic()
            try:
                child = self.start(**options)
            finally:
                for fd in handed:
                    os.close(fd)
            try:
                if input is not None:
                    try:
                        child.stdin.write(input)
                        child.stdin.close()
                    except BrokenPipeError:
                        pass  # the program ended before it read: its status and stderr tell why
                seen = talk(child, deadline)
                child.wait(timeout=max(0.1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                raise Hang(f"{self.program} still running at its time limit of "
                           f"{timeout * self.timeout_scale:.0f} s") from None
            finally:
                if child.poll() is None:
                    self.kill(child)
                    child.wait()
            errors.seek(0)
            streams = {"stdout": b"", "stderr": errors.read(), watched: seen}
            return Result(child.returncode, streams["stdout"], streams["stderr"],
                          time.monotonic() - began, 0.0)

    def run(self, input: bytes | None = b"", *, timeout: float = 60.0, stdin=None, **options
            ) -> Result:
        """Runs the program to its end with input on a pipe (or the given stdin) and returns
        what it did. options go to start()."""
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        began = time.monotonic()
        child = self.start(stdin=subprocess.PIPE if stdin is None else stdin, **options)
        try:
            stdout, stderr = self.finish(child, timeout, input if stdin is None else None)
        finally:
            if child.poll() is None:
                self.kill(child)
                child.wait()
        seconds = time.monotonic() - began
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        return Result(child.returncode, stdout, stderr, seconds, cpu)

    def entries(self, *lines: str) -> bytes:
        """The text a user types: each entry followed by a line feed."""
        return "".join(line + "\n" for line in lines).encode("ascii")

    def ignored_signals_in_child(self) -> set[int]:
        """The signals a child started like the program starts out ignoring (Linux only)."""
        probe = self.start(stdin=subprocess.DEVNULL,
                           command=["sh", "-c", "grep '^SigIgn:' /proc/self/status"])
        stdout, _ = self.finish(probe, 10.0)
        mask = int(stdout.split()[1], 16)
        return {number for number in range(1, 65) if mask & (1 << (number - 1))}
