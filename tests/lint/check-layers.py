#!/usr/bin/env python3
"""Fails when the platform's pure core reaches the operating system, and names what and where.

  check-layers.py SOURCE_DIR [BUILD_DIR [CMAKE]]

Over every file of src/platform/core:
  - a quoted include names a header of that folder itself. A path ("../os/SerialLine.h") is
    refused: it resolves from the including file's folder whatever the include path says.
  - no system interface is included (POSIX, Windows, Linux headers; streams, files and folders
    of the standard library; Qt) and no stdio file call is made (fopen, fread, FILE ...); <cstdio>
    itself stays for snprintf.
With BUILD_DIR, the build proves the same: a probe compiled with the core's include path and
flags builds on a core header (layer_probe_core) and fails on an adapter's (layer_probe_os), the
compiler saying it found no such header.
"""
import re
import subprocess
import sys
from pathlib import Path

SYSTEM_HEADERS = re.compile(
    r"^(unistd\.h|fcntl\.h|termios\.h|poll\.h|dirent\.h|pwd\.h|grp\.h|signal\.h|csignal|"
    r"netdb\.h|dlfcn\.h|spawn\.h|io\.h|stdio\.h|windows\.h|winsock2\.h|ws2tcpip\.h|"
    r"libserialport\.h|fstream|filesystem|iostream|sys/.*|asm/.*|linux/.*|netinet/.*|arpa/.*|"
    r"Q.*)$")
FILE_CALLS = re.compile(
    r"\b(FILE|fopen|fdopen|freopen|fread|fwrite|fgets|fputs|fgetc|fputc|fprintf|fscanf|fseek|"
    r"fseeko|ftell|fflush|fclose|fileno|popen|pclose|tmpfile|printf|puts|perror)\b")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def code_of(line):
    """The line without its // comment and string literals (messages may name anything)."""
    line = re.sub(r'"(\\.|[^"\\])*"', '""', line)
    return line.split("//", 1)[0]


def check_sources(core):
    own = {p.name for p in core.iterdir() if p.is_file()}
    problems = []
    files = sorted(p for p in core.iterdir() if p.suffix in (".h", ".cpp"))
    for path in files:
        in_comment = False
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            where = f"{path}:{number}"
            include = INCLUDE.match(line)
            if include:
                kind, name = include.groups()
                if kind == '"' and name not in own:
                    problems.append(f"{where}: includes \"{name}\", which is not a header of "
                                    f"{core.name}/ (adapters' headers are out of the core's reach)")
                elif kind == "<" and SYSTEM_HEADERS.match(name):
                    problems.append(f"{where}: includes <{name}>, a system interface")
                continue
            # Block comments: their words are no calls.
            text = line
            if in_comment:
                if "*/" not in text:
                    continue
                text = text.split("*/", 1)[1]
                in_comment = False
            if "/*" in text and "*/" not in text.split("/*", 1)[1]:
                text = text.split("/*", 1)[0]
                in_comment = True
            call = FILE_CALLS.search(code_of(text))
            if call:
                problems.append(f"{where}: {call.group(1)}: stdio file I/O belongs in os/")
    return files, problems


def build(build_dir, target):
    cmake = sys.argv[3] if len(sys.argv) > 3 else "cmake"
    return subprocess.run([cmake, "--build", build_dir, "--target", target],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def check_build(build_dir):
    problems = []
    core = build(build_dir, "layer_probe_core")
    if core.returncode != 0:
        problems.append("layer_probe_core: the probe does not build on a core header, so it "
                        "proves nothing:\n" + core.stdout)
        return problems
    os_probe = build(build_dir, "layer_probe_os")
    if os_probe.returncode == 0:
        problems.append("layer_probe_os: a core source that includes an adapter's header "
                        "(SerialLine.h) builds: the core's include path reaches os/")
    elif not re.search(r"SerialLine\.h.*(No such file|not found)", os_probe.stdout):
        problems.append("layer_probe_os: failed for another reason than the missing header:\n" +
                        os_probe.stdout)
    return problems


def main():
    if len(sys.argv) not in (2, 3, 4):
        sys.exit(__doc__)
    core = Path(sys.argv[1]) / "src" / "platform" / "core"
    files, problems = check_sources(core)
    if len(sys.argv) >= 3:
        problems += check_build(sys.argv[2])
    if problems:
        print("check-layers: the pure core reaches the system:", file=sys.stderr)
        for problem in problems:
            print("  " + problem, file=sys.stderr)
        sys.exit(1)
    print(f"check-layers: {len(files)} core files include only core headers and no system "
          "interface" + ("; an adapter's header is out of the core build's reach"
                         if len(sys.argv) >= 3 else ""))


main()
