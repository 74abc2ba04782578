#!/usr/bin/env python3
"""The checks of tools/test package that read a package's contents.

    package_check.py deb FARM.deb [--epoch SECONDS]
        the .deb holds exactly the files the README's Install section lists, every one with the
        given timestamp (the last commit's), its folders 0755, its files 0644 and the program
        0755, its three ar members 0644, and nothing in its documentation folder above 4 kB is
        left uncompressed (Debian Policy 12.3; the copyright file is never compressed);
    package_check.py leak FARM.deb TEXT...
        none of the texts is anywhere in the .deb: not in its ar members, not in any member of
        its control or data archive, nor in any of those after gunzip;
    package_check.py zip FARM.zip --bits 32|64 --extract DIR [--epoch SECONDS]
        the .zip holds exactly farm.exe, README.txt, LICENSE.txt and NOTICES.txt in its folder,
        the text files with CR LF line breaks and mode 0644, farm.exe 0755, README.txt naming
        its build, every entry dated at the given time (in UTC, and in local time in the DOS
        field, which keeps even seconds); farm.exe is extracted into DIR;
    package_check.py notices LINK.map NOTICES.txt [--compiler LINE]
        the compiler's files that the link map shows in farm.exe are exactly those the notices'
        "Files:" lines name, and the notices quote LINE (the compiler's --version) whole.

Prints what it checked; exit status 0 when all holds, 1 otherwise.
"""

from __future__ import annotations

import argparse
import gzip
import io
import re
import struct
import subprocess
import sys
import tarfile
import time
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
PROGRAM_MODE, FILE_MODE, FOLDER_MODE = 0o755, 0o644, 0o755
AR_MAGIC = b"!<arch>\n"
AR_HEADER = 60  # bytes: name 16, date 12, owner 6, group 6, mode 8, size 10, end 2


def ar_members(deb: bytes) -> list[tuple[str, int, bytes]]:
    """The members of an ar archive: (name, mode, data)."""
    if not deb.startswith(AR_MAGIC):
        raise ValueError("not an ar archive")
    members = []
    at = len(AR_MAGIC)
    while at + AR_HEADER <= len(deb):
        header = deb[at:at + AR_HEADER]
        if header[58:60] != b"`\n":
            raise ValueError(f"no ar member header at byte {at}")
        name = header[:16].decode("ascii").rstrip().rstrip("/")
        mode = int(header[40:48].decode("ascii").strip() or "0", 8)
        size = int(header[48:58].decode("ascii").strip())
        members.append((name, mode, deb[at + AR_HEADER:at + AR_HEADER + size]))
        at += AR_HEADER + size + size % 2
    return members


def check_deb(deb: str, epoch: int | None) -> list[str]:
    data = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], check=True,
                          stdout=subprocess.PIPE).stdout
    problems = []
    for name, mode, _ in ar_members(Path(deb).read_bytes()):
        if mode & 0o7777 != FILE_MODE:
            problems.append(f"ar member {name}: mode {mode & 0o7777:04o}, not {FILE_MODE:04o}")
    files = {}
    with tarfile.open(fileobj=io.BytesIO(data)) as archive:
        for member in archive:
            name = member.name.removeprefix("./")
            if epoch is not None and member.mtime != epoch:
                problems.append(f"{name}: timestamp {member.mtime}, not the last commit's {epoch}")
            wanted = (FOLDER_MODE if member.isdir() else
                      PROGRAM_MODE if name == "usr/bin/farm" else FILE_MODE)
            if member.mode != wanted:
                problems.append(f"/{name}: mode {member.mode:04o}, not {wanted:04o}")
            if not member.isdir():
                files[name] = member.size
                print(f"  {member.mode:04o} {member.size:>8}  /{name}")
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


def unpacked(name: str, data: bytes):
    """(name, bytes) of data and of everything inside it: the members of a tar archive and the
    text of a gzip file, to any depth."""
    yield name, data
    if data[:2] == b"\x1f\x8b":
        try:
            yield from unpacked(f"{name} (gunzipped)", gzip.decompress(data))
        except (OSError, EOFError):
            pass
        return
    try:
        archive = tarfile.open(fileobj=io.BytesIO(data))
    except tarfile.TarError:
        return
    with archive:
        for member in archive:
            yield f"{name}:{member.name}", member.name.encode()
            if member.isfile():
                yield from unpacked(f"{name}:{member.name}", archive.extractfile(member).read())


def check_leak(deb: str, texts: list[str]) -> list[str]:
    problems = []
    looked = 0
    for member, _, data in ar_members(Path(deb).read_bytes()):
        for name, content in unpacked(member, data):
            looked += 1
            for text in texts:
                if text.encode() in content:
                    problems.append(f"{name} holds {text!r}")
    print(f"  looked in {looked} members and files of {Path(deb).name}")
    return problems


def check_zip(archive_path: str, bits: int, extract: Path, epoch: int | None) -> list[str]:
    problems = []
    with zipfile.ZipFile(archive_path) as archive:
        names = [n for n in archive.namelist() if not n.endswith("/")]
        for info in archive.infolist():
            print(f"  {info.external_attr >> 16 & 0o7777:04o} {info.file_size:>8}  "
                  f"{'%04d-%02d-%02d %02d:%02d:%02d' % info.date_time}  {info.filename}")
        if epoch is not None:
            # The DOS field keeps local time in steps of two seconds.
            local = time.localtime(epoch)
            dos = local[:5] + (local[5] - local[5] % 2,)
            for info in archive.infolist():
                if info.date_time != dos:
                    problems.append(f"{info.filename}: dated {info.date_time} (DOS field), not "
                                    f"the last commit's {dos}")
                unix = unix_time(info.extra)
                if unix != epoch:
                    problems.append(f"{info.filename}: dated {unix} (UTC field), not the last "
                                    f"commit's {epoch}")
        for info in archive.infolist():
            mode = info.external_attr >> 16 & 0o7777
            wanted = (FOLDER_MODE if info.is_dir() else
                      PROGRAM_MODE if info.filename.endswith(".exe") else FILE_MODE)
            if mode != wanted:
                problems.append(f"{info.filename}: mode {mode:04o}, not {wanted:04o}")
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


def unix_time(extra: bytes) -> int | None:
    """The modification time of a zip entry's extended timestamp field (0x5455), or None."""
    at = 0
    while at + 4 <= len(extra):
        kind, size = struct.unpack_from("<HH", extra, at)
        if kind == 0x5455 and size >= 5 and extra[at + 4] & 1:
            return struct.unpack_from("<I", extra, at + 5)[0]
        at += 4 + size
    return None


# One input file of the link map: an archive member "lib/libx.a(member.o)" or an object file.
MAP_INPUT = re.compile(r"^(\S+?)(?:\((\S+)\))?$")


def check_notices(link_map: str, notices: str, compiler: str | None) -> list[str]:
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
    text = Path(notices).read_text()
    for line in text.splitlines():
        if line.startswith("Files:"):
            named.update(line.split()[1:])
    print(f"  linked in: {' '.join(sorted(linked))}")
    problems = [f"linked in, but no notice names it: {n}" for n in sorted(linked - named)]
    problems += [f"named in the notices, but not linked in: {n}" for n in sorted(named - linked)]
    if compiler is not None:
        print(f"  the compiler: {compiler}")
        if compiler.strip() not in {line.strip() for line in text.splitlines()}:
            problems.append(f"the notices do not quote the compiler's version line {compiler!r}")
    return problems


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="command", required=True)
    deb = commands.add_parser("deb")
    deb.add_argument("deb")
    deb.add_argument("--epoch", type=int)
    leak = commands.add_parser("leak")
    leak.add_argument("deb")
    leak.add_argument("texts", nargs="+")
    zip_ = commands.add_parser("zip")
    zip_.add_argument("zip")
    zip_.add_argument("--bits", type=int, choices=(32, 64), required=True)
    zip_.add_argument("--extract", type=Path, required=True)
    zip_.add_argument("--epoch", type=int)
    notices = commands.add_parser("notices")
    notices.add_argument("map")
    notices.add_argument("notices")
    notices.add_argument("--compiler")
    args = parser.parse_args()
    if args.command == "deb":
        problems = check_deb(args.deb, args.epoch)
    elif args.command == "leak":
        problems = check_leak(args.deb, args.texts)
    elif args.command == "zip":
        problems = check_zip(args.zip, args.bits, args.extract, args.epoch)
    else:
        problems = check_notices(args.map, args.notices, args.compiler)
    for problem in problems:
        print(f"package_check: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
