#!/usr/bin/env python3
"""Checks that a program is a Windows console program of the given width (32: what `file` calls
"PE32 executable (console) Intel 80386"; 64: "PE32+ executable (console) x86-64"), linked
large-address-aware (a 32-bit program then gets 4 GiB of address space on a 64-bit Windows
instead of 2), that imports only DLLs every Windows system has, so that it runs from where it
lies, with nothing beside it, and that it describes itself:

- a version resource naming the product "farm", the file description "farm" (Task Manager shows
  it as the process's name), a copyright (the "Copyright" line of the given --license file, when
  one is given), and one file version in its fixed part and its text (the given --version, from
  project(), when one is given);
- an application manifest that runs it as its invoker and declares it made for every Windows
  from Vista to 11;
- subsystem and system version 6.0 (Vista: what its imports need), terminal-server aware, and no
  time stamp in its header, so that two builds of one commit are the same file.

Usage: check_pe.py [--bits 32|64] [--version X.Y.Z] [--license LICENSE] PROGRAM.exe
(32 bits unless told)
Prints the program's kind, its DLLs and its version; exit status 0 when all holds, 1 otherwise.
"""

from __future__ import annotations

import argparse
import re
import struct
import sys
import xml.etree.ElementTree as ElementTree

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
DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE = 0x8000
# Vista: GetTickCount64 and others among the imports need it.
SYSTEM_VERSION = (6, 0)
RT_VERSION = 16
RT_MANIFEST = 24
CREATEPROCESS_MANIFEST_RESOURCE_ID = 1
FIXED_FILE_INFO_SIGNATURE = 0xFEEF04BD
# The supportedOS Ids of an application manifest, as Microsoft's documentation gives them.
SUPPORTED_OS = {
    "Windows Vista": "{e2011457-1546-43c5-a5fe-008deee3d3f0}",
    "Windows 7": "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
    "Windows 8": "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
    "Windows 8.1": "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
    "Windows 10 and 11": "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
}
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY_V1 = "{urn:schemas-microsoft-com:compatibility.v1}"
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
    machine, sections, timestamp, _, _, optional_size, characteristics = struct.unpack_from(
        "<HHIIIHH", data, coff)
    optional = coff + 20
    (magic,) = struct.unpack_from("<H", data, optional)
    info = {"machine": machine, "magic": magic, "characteristics": characteristics, "dlls": [],
            "timestamp": timestamp, "resources": {}}
    if magic not in (MAGIC_PE32, MAGIC_PE32_PLUS):
        return info
    # From here to the data directories the fields lie alike in PE32 and PE32+.
    major_os, minor_os = struct.unpack_from("<HH", data, optional + 40)
    major_subsystem, minor_subsystem = struct.unpack_from("<HH", data, optional + 48)
    info["os_version"] = (major_os, minor_os)
    info["subsystem_version"] = (major_subsystem, minor_subsystem)
    info["subsystem"], info["dll_characteristics"] = struct.unpack_from("<HH", data, optional + 68)
    # The data directories follow the fields whose width differs (four 64-bit sizes in PE32+).
    directories = optional + (96 if magic == MAGIC_PE32 else 112)
    import_rva, _ = struct.unpack_from("<II", data, directories + 8)
    resource_rva, _ = struct.unpack_from("<II", data, directories + 16)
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
    if resource_rva:
        info["resources"] = read_resources(data, offset(resource_rva), offset)
    return info


def read_resources(data: bytes, root: int, offset) -> dict:
    """The resources by (type, id), each the data of its first language. Only numbered types and
    ids are kept; named ones are passed over."""
    def entries(directory: int):
        named, numbered = struct.unpack_from("<HH", data, directory + 12)
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", data, directory + 16 + 8 * i)
            if not name & 0x80000000:
                yield name, target

    resources = {}
    for kind, types in entries(root):
        if not types & 0x80000000:
            continue
        for number, languages in entries(root + (types & 0x7FFFFFFF)):
            target = languages
            while target & 0x80000000:  # down to the first language's data entry
                target = next(entries(root + (target & 0x7FFFFFFF)), (0, 0))[1]
                if not target:
                    break
            if target:
                rva, size = struct.unpack_from("<II", data, root + target)
                start = offset(rva)
                resources[(kind, number)] = data[start:start + size]
    return resources


def read_version_block(data: bytes, at: int = 0) -> tuple[str, bytes | str, list, int]:
    """One block of a version resource: its key, its value (bytes, or text for a text block),
    its child blocks and its end."""
    length, value_length, text = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_end = at + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[at + 6:key_end].decode("utf-16-le")
    value_at = (key_end + 2 + 3) & ~3
    if text:
        value = data[value_at:value_at + 2 * value_length].decode("utf-16-le").rstrip("\0")
        value_end = value_at + 2 * value_length
    else:
        value = data[value_at:value_at + value_length]
        value_end = value_at + value_length
    children = []
    child = (value_end + 3) & ~3
    while child + 6 <= end:
        block = read_version_block(data, child)
        if block[3] <= child:
            break
        children.append(block)
        child = (block[3] + 3) & ~3
    return key, value, children, end


def read_version(resource: bytes) -> dict:
    """The fixed file version ("X.Y.Z.W") and the strings of a VS_VERSIONINFO."""
    key, fixed, children, _ = read_version_block(resource)
    if key != "VS_VERSION_INFO" or len(fixed) < 52:
        raise NotPE("the version resource is no VS_VERSIONINFO")
    signature, _, ms, ls = struct.unpack_from("<IIII", fixed, 0)
    if signature != FIXED_FILE_INFO_SIGNATURE:
        raise NotPE("the version resource has no fixed file information")
    strings = {}
    for child_key, _, tables, _ in children:
        if child_key == "StringFileInfo":
            for _, _, values, _ in tables:
                for name, value, _, _ in values:
                    strings[name] = value
    return {"fixed": f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}", "strings": strings}


def check_description(info: dict, version: str | None, copyright_line: str | None) -> list[str]:
    """What the version resource and the manifest lack."""
    problems = []
    resources = info["resources"]
    version_resource = next((data for (kind, _), data in resources.items()
                             if kind == RT_VERSION), None)
    if version_resource is None:
        problems.append("no version resource")
    else:
        try:
            described = read_version(version_resource)
        except (NotPE, struct.error, UnicodeDecodeError) as error:
            problems.append(f"version resource unreadable: {error}")
        else:
            info["version"] = described
            strings = described["strings"]
            if strings.get("ProductName") != "farm":
                problems.append(f"product name {strings.get('ProductName')!r}, not 'farm'")
            if strings.get("FileDescription") != "farm":
                problems.append(f"file description {strings.get('FileDescription')!r}, not "
                                "'farm'")
            copyright_ = strings.get("LegalCopyright", "")
            if not copyright_.startswith("Copyright "):
                problems.append(f"copyright {copyright_!r}, not a line \"Copyright ...\"")
            elif copyright_line is not None and copyright_ != copyright_line:
                problems.append(f"copyright {copyright_!r}, not the licence's {copyright_line!r}")
            text = strings.get("FileVersion", "")
            if described["fixed"] != f"{text}.0" and described["fixed"] != text:
                problems.append(f"file version {described['fixed']} in the fixed part, "
                                f"{text!r} in the text")
            if version is not None and text != version:
                problems.append(f"file version {text!r}, not the project's {version!r}")
    manifest = resources.get((RT_MANIFEST, CREATEPROCESS_MANIFEST_RESOURCE_ID))
    if manifest is None:
        problems.append("no application manifest (RT_MANIFEST 1)")
    else:
        try:
            root = ElementTree.fromstring(manifest)
        except ElementTree.ParseError as error:
            problems.append(f"manifest is no XML: {error}")
        else:
            declared = {element.get("Id", "").lower()
                        for element in root.iter(f"{COMPATIBILITY_V1}supportedOS")}
            missing = [name for name, id_ in SUPPORTED_OS.items() if id_ not in declared]
            if missing:
                problems.append(f"manifest does not declare {', '.join(missing)}")
            levels = [element.get("level")
                      for element in root.iter(f"{ASM_V3}requestedExecutionLevel")]
            if levels != ["asInvoker"]:
                problems.append(f"manifest's execution level {levels}, not ['asInvoker']")
    return problems


def check_header(info: dict) -> list[str]:
    """What the header's versions and flags lack."""
    problems = []
    if info.get("subsystem_version") != SYSTEM_VERSION:
        problems.append(f"subsystem version {info.get('subsystem_version')}, not {SYSTEM_VERSION} "
                        "(Vista, what the imports need)")
    if info.get("os_version") != SYSTEM_VERSION:
        problems.append(f"system version {info.get('os_version')}, not {SYSTEM_VERSION}")
    if not info.get("dll_characteristics", 0) & DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE:
        problems.append(f"DLL characteristics {info.get('dll_characteristics', 0):#x}: "
                        "not terminal-server aware")
    if info["timestamp"] != 0:
        problems.append(f"time stamp {info['timestamp']:#x} in the header: two builds differ")
    return problems


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bits", type=int, choices=sorted(EXPECTED), default=32)
    parser.add_argument("--version", help="the file version the program must carry (X.Y.Z)")
    parser.add_argument("--license", help="the licence whose Copyright line the program carries")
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
    problems += check_header(info)
    copyright_line = None
    if arguments.license:
        with open(arguments.license, encoding="utf-8") as license_file:
            copyright_line = next((line.strip() for line in license_file
                                   if line.startswith("Copyright ")), "")
    problems += check_description(info, arguments.version, copyright_line)
    described = info.get("version", {})
    print(f"{path}: machine {info['machine']:#x}, magic {info['magic']:#x}, "
          f"characteristics {info['characteristics']:#x}, subsystem {info.get('subsystem')} "
          f"{info.get('subsystem_version')}, DLL characteristics "
          f"{info.get('dll_characteristics', 0):#x}, time stamp {info['timestamp']:#x}; "
          f"DLLs: {', '.join(info['dlls'])}; version {described.get('fixed')} "
          f"{described.get('strings', {})}")
    for problem in problems:
        print(f"FAIL: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
