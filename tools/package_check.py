#!/usr/bin/env python3
"""The checks of tools/test package that read a package's contents.

    package_check.py deb FARM.deb [--epoch SECONDS]
        the .deb holds exactly the files the README's Install section lists, every one with the
        given timestamp (the last commit's), and nothing in its documentation folder above 4 kB
        is left uncompressed (Debian Policy 12.3; the copyright file is never compressed);
    package_check.py zip FARM.zip --bits 32|64 --extract DIR
        the .zip holds exactly farm.exe, README.txt, LICENSE.txt and NOTICES.txt in its folder,
        the text files with CR LF line breaks, README.txt naming its build; farm.exe is
        extracted into DIR;
    package_check.py notices LINK.map NOTICES.txt
        the compiler's files that the link map shows in farm.exe are exactly those the notices'
        "Files:" lines name.

Prints what it checked; exit status 0 when all holds, 1 otherwise.
"""

from __future__ import annotations

import argparse
import io
import re
import subprocess
import sys
import tarfile
import zipfile
from pathlib import Path, PurePosixPath

DEB_FILES = {
    "usr/bin/farm",
    "usr/share/man/man1/farm.1.gz",
    "usr/share/doc/farm/README.md",
    "usr/share/doc/farm/copyright",
    "usr/share/doc/farm/changelog.gz",
    "usr/share/doc/farm/changelog.Debian.gz",
    "usr/share/lintian/overrides/farm",
}
ZIP_FILES = {"farm.exe", "README.txt", "LICENSE.txt", "NOTICES.txt"}
SMALL = 4096  # bytes: a document up to this size may stay uncompressed


def check_deb(deb: str, epoch: int | None) -> list[str]:
    data = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], check=True,
                          stdout=subprocess.PIPE).stdout
    problems = []
    files = {}
    with tarfile.open(fileobj=io.BytesIO(data)) as archive:
        for member in archive:
            name = member.name.removeprefix("./")
            if epoch is not None and member.mtime != epoch:
                problems.append(f"{name}: timestamp {member.mtime}, not the last commit's {epoch}")
            if not member.isdir():
                files[name] = member.size
                print(f"  {member.size:>8}  /{name}")
    for name in sorted(DEB_FILES - files.keys()):
        problems.append(f"missing: /{name}")
    for name in sorted(files.keys() - DEB_FILES):
        problems.append(f"not expected: /{name}")
    for name, size in files.items():
        path = PurePosixPath(name)
        if (path.parent.parent == PurePosixPath("usr/share/doc") and path.name != "copyright"
                and path.suffix != ".gz" and size > SMALL):
            problems.append(f"/{name}: {size} bytes, uncompressed")
    return problems


def check_zip(archive_path: str, bits: int, extract: Path) -> list[str]:
    problems = []
    with zipfile.ZipFile(archive_path) as archive:
        names = [n for n in archive.namelist() if not n.endswith("/")]
        for name in names:
            print(f"  {archive.getinfo(name).file_size:>8}  {name}")
        folders = {PurePosixPath(n).parts[0] for n in names}
        folder = Path(archive_path).name.removesuffix(".zip")
        if folders != {folder}:
            problems.append(f"the files are not all in one folder {folder}/: {sorted(folders)}")
        inside = {PurePosixPath(*PurePosixPath(n).parts[1:]).as_posix() for n in names}
        problems += [f"missing: {n}" for n in sorted(ZIP_FILES - inside)]
        problems += [f"not expected: {n}" for n in sorted(inside - ZIP_FILES)]
        for name in names:
            base = PurePosixPath(name).name
            if base.endswith(".txt"):
                text = archive.read(name)
                if text.count(b"\n") != text.count(b"\r\n"):
                    problems.append(f"{base}: not every line break is CR LF")
                if base == "README.txt" and f"{bits}-bit build".encode() not in text:
                    problems.append(f"README.txt does not say it is the {bits}-bit build")
            elif base == "farm.exe":
                (extract / "farm.exe").write_bytes(archive.read(name))
    return problems


# One input file of the link map: an archive member "lib/libx.a(member.o)" or an object file.
MAP_INPUT = re.compile(r"^(\S+?)(?:\((\S+)\))?$")


def check_notices(link_map: str, notices: str) -> list[str]:
    # The section of the map that says why each archive member was taken, and the object files
    # loaded, give every file of the compiler's that code came from.
    linked = set()
    in_members = False
    for line in Path(link_map).read_text(errors="replace").splitlines():
        if line.startswith("Archive member included"):
            in_members = True
            continue
        if in_members and re.match(r"^(Discarded input sections|Allocating common|Memory map)",
                                   line):
            in_members = False
        if in_members and line and not line[0].isspace():
            match = MAP_INPUT.match(line.split()[0])
            if match and match.group(1).startswith("/"):
                linked.add(PurePosixPath(match.group(1)).name)
        load = re.match(r"^LOAD (/\S+\.o)$", line)
        if load:
            linked.add(PurePosixPath(load.group(1)).name)
    named = set()
    for line in Path(notices).read_text().splitlines():
        if line.startswith("Files:"):
            named.update(line.split()[1:])
    print(f"  linked in: {' '.join(sorted(linked))}")
    problems = [f"linked in, but no notice names it: {n}" for n in sorted(linked - named)]
    problems += [f"named in the notices, but not linked in: {n}" for n in sorted(named - linked)]
    return problems


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="command", required=True)
    deb = commands.add_parser("deb")
    deb.add_argument("deb")
    deb.add_argument("--epoch", type=int)
    zip_ = commands.add_parser("zip")
    zip_.add_argument("zip")
    zip_.add_argument("--bits", type=int, choices=(32, 64), required=True)
    zip_.add_argument("--extract", type=Path, required=True)
    notices = commands.add_parser("notices")
    notices.add_argument("map")
    notices.add_argument("notices")
    args = parser.parse_args()
    if args.command == "deb":
        problems = check_deb(args.deb, args.epoch)
    elif args.command == "zip":
        problems = check_zip(args.zip, args.bits, args.extract)
    else:
        problems = check_notices(args.map, args.notices)
    for problem in problems:
        print(f"package_check: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
