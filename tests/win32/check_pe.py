#!/usr/bin/env python3
"""Checks that a program is a Windows console program of the given width (32: what `file` calls
"PE32 executable (console) Intel 80386"; 64: "PE32+ executable (console) x86-64"), linked
large-address-aware (a 32-bit program then gets 4 GiB of address space on a 64-bit Windows
instead of 2), that imports only DLLs every Windows system has, so that it runs from where it
lies, with nothing beside it.

Usage: check_pe.py [--bits 32|64] PROGRAM.exe      (32 unless told)
Prints the program's kind and its DLLs; exit status 0 when all holds, 1 otherwise.
"""

from __future__ import annotations

import argparse
import re
import struct
import sys

MACHINE_I386 = 0x014C
MACHINE_AMD64 = 0x8664
MAGIC_PE32 = 0x010B
MAGIC_PE32_PLUS = 0x020B
# What each width demands: (machine, its name, optional header magic, its name).
EXPECTED = {
    32: (MACHINE_I386, "Intel 80386", MAGIC_PE32, "PE32"),
    64: (MACHINE_AMD64, "x86-64", MAGIC_PE32_PLUS, "PE32+"),
}
SUBSYSTEM_CONSOLE = 3
IMAGE_FILE_EXECUTABLE_IMAGE = 0x0002
IMAGE_FILE_LARGE_ADDRESS_AWARE = 0x0020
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
    if magic not in (MAGIC_PE32, MAGIC_PE32_PLUS):
        return info
    (info["subsystem"],) = struct.unpack_from("<H", data, optional + 68)
    # The data directories follow the fields whose width differs (four 64-bit sizes in PE32+).
    directories = optional + (96 if magic == MAGIC_PE32 else 112)
    import_rva, _ = struct.unpack_from("<II", data, directories + 8)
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
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bits", type=int, choices=sorted(EXPECTED), default=32)
    parser.add_argument("program")
    arguments = parser.parse_args()
    path = arguments.program
    with open(path, "rb") as program:
        data = program.read()
    try:
        info = read_pe(data)
    except (NotPE, struct.error, ValueError) as error:
        print(f"{path}: not a readable PE program: {error}")
        return 1
    machine, machine_name, magic, magic_name = EXPECTED[arguments.bits]
    problems = []
    if info["magic"] != magic:
        problems.append(f"optional header magic {info['magic']:#x}, not {magic_name} ({magic:#x})")
    if info["machine"] != machine:
        problems.append(f"machine {info['machine']:#x}, not {machine_name} ({machine:#x})")
    if not info["characteristics"] & IMAGE_FILE_EXECUTABLE_IMAGE or \
            info["characteristics"] & IMAGE_FILE_DLL:
        problems.append(f"characteristics {info['characteristics']:#x}: not an executable")
    if not info["characteristics"] & IMAGE_FILE_LARGE_ADDRESS_AWARE:
        problems.append(f"characteristics {info['characteristics']:#x}: not large-address-aware")
    if info.get("subsystem") != SUBSYSTEM_CONSOLE:
        problems.append(f"subsystem {info.get('subsystem')}, not console ({SUBSYSTEM_CONSOLE})")
    foreign = [dll for dll in info["dlls"] if not SYSTEM_DLLS.fullmatch(dll)]
    if foreign:
        problems.append(f"imports DLLs that are not the system's: {', '.join(foreign)}")
    if not info["dlls"]:
        problems.append("imports no DLL at all (not even kernel32.dll)")
    print(f"{path}: machine {info['machine']:#x}, magic {info['magic']:#x}, "
          f"characteristics {info['characteristics']:#x}, subsystem {info.get('subsystem')}; "
          f"DLLs: {', '.join(info['dlls'])}")
    for problem in problems:
        print(f"FAIL: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
