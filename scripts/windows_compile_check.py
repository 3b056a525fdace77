#!/usr/bin/env python3
"""Compiles every translation unit of the program for Windows with MinGW-w64,
syntax only: the third-party libraries have no Windows build on this machine,
but their headers do, so every #ifdef _WIN32 branch is parsed and type-checked.

The compiler never sees the host's /usr/include: a staging folder holds links
to the third-party headers alone, so a POSIX header that slips into a Windows
branch fails here as it would on Windows.

usage: windows_compile_check.py SOURCE_DIR HOST_BUILD_DIR STAGING_DIR AREA...
"""
import concurrent.futures
import json
import os
import shlex
import shutil
import subprocess
import sys

CXX = "x86_64-w64-mingw32-g++-posix"
MULTIARCH = "/usr/include/x86_64-linux-gnu"

# Third-party headers, as named in #include lines; a folder present both in
# /usr/include and in its multiarch folder (openssl) is merged.
THIRD_PARTY = [
    "CLI", "boost", "brotli", "curl", "fmt", "freetype2", "gumbo.h", "httplib.h", "jconfig.h", "jerror.h",
    "jmorecfg.h", "jpeglib.h", "leptonica", "mupdf", "nlohmann", "openssl", "pcre2.h", "poppler", "qpdf",
    "spdlog", "tesseract", "zconf.h", "zlib.h",
]
QT = "qt6"

# Files known not to compile for Windows yet, with the reason; they are
# reported but do not fail the check, and one that starts to compile is
# reported too so its entry is removed.
KNOWN_FAILURES: dict[str, str] = {}

# Defines of the platform layer's own target (platform/CMakeLists.txt).
PLATFORM_DEFINES = ["-DWIN32_LEAN_AND_MEAN", "-DNOMINMAX", "-DUNICODE", "-D_UNICODE", "-D_WIN32_WINNT=0x0A00"]


def stage(staging, with_qt):
    os.makedirs(staging, exist_ok=True)
    names = THIRD_PARTY + ([QT] if with_qt else [])
    for name in names:
        found = [os.path.join(base, name) for base in ("/usr/include", MULTIARCH)
                 if os.path.lexists(os.path.join(base, name))]
        if not found:
            print(f"check-windows: third-party header {name} not installed", file=sys.stderr)
            continue
        target = os.path.join(staging, name)
        if os.path.lexists(target):
            continue
        if len(found) == 1:
            os.symlink(found[0], target)
            continue
        os.makedirs(target)
        for folder in found:
            for entry in os.listdir(folder):
                link = os.path.join(target, entry)
                if not os.path.lexists(link):
                    os.symlink(os.path.join(folder, entry), link)


def staged_include(path, staging):
    """The staging form of a host include folder, or None when it is not a
    third-party folder (the host's own system headers)."""
    for base in (MULTIARCH, "/usr/include"):
        if path == base:
            return None
        if path.startswith(base + "/"):
            rest = path[len(base) + 1:]
            top = rest.split("/")[0]
            if top in THIRD_PARTY or top == QT:
                return os.path.join(staging, rest)
            return None
    if path.startswith("/usr/lib/x86_64-linux-gnu/qt6/mkspecs"):
        return None  # the Linux mkspec: MinGW's own predefines serve instead
    return path


def flags_of(entry, source_dir, staging):
    out = []
    args = shlex.split(entry["command"]) if "command" in entry else entry["arguments"]
    i = 0
    while i < len(args):
        a = args[i]
        if a in ("-I", "-isystem") and i + 1 < len(args):
            path, i = args[i + 1], i + 2
            mapped = staged_include(path, staging)
            if mapped:
                out += [a, mapped]
            continue
        if a.startswith("-I") and len(a) > 2:
            mapped = staged_include(a[2:], staging)
            if mapped:
                out.append("-I" + mapped)
        elif a.startswith("-D") or a in ("-fopenmp",):
            out.append(a)
        i += 1
    return out


def main():
    source_dir, build_dir, staging = sys.argv[1:4]
    areas = sys.argv[4:]
    with_qt = "app" in areas
    stage(staging, with_qt)
    commands = {}
    with open(os.path.join(build_dir, "compile_commands.json")) as f:
        for entry in json.load(f):
            commands[os.path.realpath(os.path.join(entry["directory"], entry["file"]))] = entry

    units = []
    skipped = []
    for area in areas:
        for root, _, files in os.walk(os.path.join(source_dir, area)):
            sources = [os.path.join(root, f) for f in sorted(files) if f.endswith(".cpp")]
            if "/posix" in root[len(source_dir):]:
                skipped += sources  # the POSIX half of the platform layer
                continue
            units += sources
    if skipped:
        print(f"check-windows: not compiled (POSIX-only by design): "
              f"{' '.join(os.path.relpath(u, source_dir) for u in skipped)}", flush=True)

    # KV_CHECK_FILES="a.cpp b.cpp" limits the check to those files (relative
    # to the source folder), for a quick look after an edit.
    only = os.environ.get("KV_CHECK_FILES", "").split()
    if only:
        units = [u for u in units if os.path.relpath(u, source_dir) in only]

    # KV_CHECK_CACHE=1 compiles each file to an object without optimisation,
    # through ccache, instead of checking its syntax only: the cache then keeps
    # the result (and its warnings), so a repeat run recompiles only what
    # changed. The objects are never linked. Off by default: the first, cold
    # run costs more than the syntax check.
    ccache = shutil.which("ccache") if os.environ.get("KV_CHECK_CACHE", "0") == "1" else None
    objects = os.path.join(staging, os.pardir, "objects")
    base = ["-std=c++20", "-fopenmp", "-Wall", "-Wextra", "-I" + source_dir, "-isystem", staging]
    jobs = []
    for unit in units:
        entry = commands.get(os.path.realpath(unit))
        if entry is None and not os.path.relpath(unit, source_dir).startswith("platform" + os.sep):
            print(f"note: {os.path.relpath(unit, source_dir)} is in no target of the host build; "
                  f"compiled with the common flags only", flush=True)
        extra = flags_of(entry, source_dir, staging) if entry else []
        if os.path.relpath(unit, source_dir).startswith("platform" + os.sep):
            extra += PLATFORM_DEFINES
        if ccache:
            obj = os.path.join(objects, os.path.relpath(unit, source_dir) + ".o")
            os.makedirs(os.path.dirname(obj), exist_ok=True)
            command = [ccache, CXX] + base + ["-O0", "-c", "-o", obj] + extra + [unit]
        else:
            command = [CXX] + base + ["-fsyntax-only"] + extra + [unit]
        jobs.append((unit, command))

    failed = []
    known = []
    workers = int(os.environ.get("KV_CHECK_JOBS", os.cpu_count() or 2))
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        results = pool.map(lambda job: (job[0], subprocess.run(job[1], capture_output=True, text=True)), jobs)
        for unit, result in results:
            rel = os.path.relpath(unit, source_dir)
            if result.returncode != 0 and rel in KNOWN_FAILURES:
                known.append(rel)
                first = next((l for l in result.stderr.splitlines() if "error:" in l), "")
                print(f"known failure {rel}: {KNOWN_FAILURES[rel]}\n  {first}", flush=True)
            elif result.returncode != 0:
                failed.append(rel)
                print(f"FAIL {rel}\n{result.stderr}", flush=True)
            elif rel in KNOWN_FAILURES:
                print(f"note: {rel} compiles now; remove it from KNOWN_FAILURES", flush=True)
            elif "warning:" in result.stderr:
                print(f"ok (warnings) {rel}\n{result.stderr}", flush=True)
    print(f"check-windows: {len(jobs) - len(failed) - len(known)} of {len(jobs)} translation units compile for "
          f"Windows; {len(known)} known failures, {len(failed)} new failures")
    for rel in failed:
        print(f"  failed: {rel}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
