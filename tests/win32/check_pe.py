#!/usr/bin/env python3
"""Checks that a program is a 32-bit Windows console program (what `file` calls "PE32
executable (console) Intel 80386") that imports only DLLs every Windows system has, so that it
runs from where it lies, with nothing beside it.

Usage: check_pe.py PROGRAM.exe
Prints the program's kind and its DLLs; exit status 0 when all holds, 1 otherwise.
"""

from __future__ import annotations

import re
import struct
import sys

MACHINE_I386 = 0x014C
MAGIC_PE32 = 0x010B
SUBSYSTEM_CONSOLE = 3
IMAGE_FILE_EXECUTABLE_IMAGE = 0x0002
IMAGE_FILE_DLL = 0x2000
# DLLs of the system itself; anything else (the compiler's run-time DLLs above all) would have
# to be shipped beside the program.
SYSTEM_DLLS = re.compile(r"(kernel32|msvcrt|ucrtbase|ntdll|advapi32|user32|ws2_32|"
                         r"api-ms-win-[a-z0-9-]+)\.dll", re.IGNORECASE)


class NotPE(Exception):
    pass


def read_pe(data: bytes) -> dict:
    if data[:2] != b"MZ":
        raise NotPE("no MZ header")
    (pe_offset,) = struct.unpack_from("<I", data, 0x3C)
    if data[pe_offset:pe_offset + 4] != b"PE\0\0":
        raise NotPE("no PE signature")
    coff = pe_offset + 4
    machine, sections, _, _, _, optional_size, characteristics = struct.unpack_from(
        "<HHIIIHH", data, coff)
    optional = coff + 20
    (magic,) = struct.unpack_from("<H", data, optional)
    info = {"machine": machine, "magic": magic, "characteristics": characteristics, "dlls": []}
    if magic != MAGIC_PE32:
        return info
    (info["subsystem"],) = struct.unpack_from("<H", data, optional + 68)
    import_rva, _ = struct.unpack_from("<II", data, optional + 96 + 8)
    table = []
    for i in range(sections):
        entry = optional + optional_size + 40 * i
        _, virtual_size, virtual_address, raw_size, raw_pointer = struct.unpack_from(
            "<8sIIII", data, entry)
        table.append((virtual_address, max(virtual_size, raw_size), raw_pointer))

    def offset(rva: int) -> int:
        for address, size, pointer in table:
            if address <= rva < address + size:
                return pointer + rva - address
        raise NotPE(f"address {rva:#x} lies in no section")

    if import_rva:
        descriptor = offset(import_rva)
        while True:
            fields = struct.unpack_from("<IIIII", data, descriptor)
            if not any(fields):
                break
            name = offset(fields[3])
            info["dlls"].append(data[name:data.index(b"\0", name)].decode("ascii"))
            descriptor += 20
    return info


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    with open(sys.argv[1], "rb") as program:
        data = program.read()
    try:
        info = read_pe(data)
    except (NotPE, struct.error, ValueError) as error:
        print(f"{sys.argv[1]}: not a readable PE program: {error}")
        return 1
    problems = []
    if info["magic"] != MAGIC_PE32:
        problems.append(f"optional header magic {info['magic']:#x}, not PE32 ({MAGIC_PE32:#x})")
    if info["machine"] != MACHINE_I386:
        problems.append(f"machine {info['machine']:#x}, not Intel 80386 ({MACHINE_I386:#x})")
    if not info["characteristics"] & IMAGE_FILE_EXECUTABLE_IMAGE or \
            info["characteristics"] & IMAGE_FILE_DLL:
        problems.append(f"characteristics {info['characteristics']:#x}: not an executable")
    if info.get("subsystem") != SUBSYSTEM_CONSOLE:
        problems.append(f"subsystem {info.get('subsystem')}, not console ({SUBSYSTEM_CONSOLE})")
    foreign = [dll for dll in info["dlls"] if not SYSTEM_DLLS.fullmatch(dll)]
    if foreign:
        problems.append(f"imports DLLs that are not the system's: {', '.join(foreign)}")
    if not info["dlls"]:
        problems.append("imports no DLL at all (not even kernel32.dll)")
    print(f"{sys.argv[1]}: machine {info['machine']:#x}, magic {info['magic']:#x}, "
          f"subsystem {info.get('subsystem')}; DLLs: {', '.join(info['dlls'])}")
    for problem in problems:
        print(f"FAIL: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
