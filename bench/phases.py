#!/usr/bin/env python3
"""Where a build's time goes, phase by phase, from a sampling profile of one process.

Usage: phases.py [--frequency HZ] [--keep FILE] -- PROGRAM [ARG...]
       phases.py --data perf.data

Runs PROGRAM under `perf record --call-graph dwarf` (the library should be built with
debug information, e.g. -DCMAKE_CXX_FLAGS="-g -fno-omit-frame-pointer") and gives each
sample the innermost phase its call stack is in. Prints per phase the CPU time of the
main thread, the CPU time of the other threads, and the wall-clock stretch from the
main thread's first to its last sample in it. Samples come only while a thread runs, so
a main thread that waits for workers shows as a gap, not as time of a phase.
"""

import argparse
import collections
import os
import subprocess
import sys
import tempfile

# (label, substrings of a frame's name as perf prints it, without its arguments). The
# innermost frame that matches decides, so a nested phase wins over the one around it.
PHASES = [
    ("build: other", ["MoxBuildCadex::recreate"]),
    ("old database: header and stamps", ["MoxBuildCadex::checkGlobalHeader", "MoxCTimeFactory::loadTimeDict",
                                         "readCadexHeader"]),
    ("old database: entries for reuse", ["MoxCadexFactory::allEntries", "allGroupsWithoutChildren"]),
    ("factories set up (MIME types read)", ["MoxBuildMimeTypeFactory::MoxBuildMimeTypeFactory",
                                            "MoxBuildServiceGroupFactory::MoxBuildServiceGroupFactory",
                                            "MoxBuildServiceFactory::MoxBuildServiceFactory"]),
    ("scan: directory and file stamps", ["MoxResourceHash::dirStamp", "MoxBuildCadexPrivate::stampSubdirectories",
                                         "MoxBuildCadexPrivate::prepareStamps", "MoxBuildCadex::calcResourceHash"]),
    ("scan: resources (MIME types, .directory files)", ["MoxBuildCadexPrivate::scanResources"]),
    ("menu: files read and parsed", ["MoxBuildServiceFactory::prepare", "MoxBuildServiceFactory::createEntry",
                                     "MoxDesktopFile::MoxDesktopFile", "MoxConfigPrivate::load"]),
    ("menu: services made from parsed files", ["MoxService::MoxService", "loadFromDesktopFile"]),
    ("menu: menu files evaluated", ["MoxVFolderMenu::"]),
    ("menu: groups built", ["MoxGroupBuilder::"]),
    ("menu step: other", ["MoxBuildCadexPrivate::runMenuStep"]),
    ("write: header and stamps", ["writeFactoryTable", "encodeHeaderFields"]),
    ("offers: listed", ["MoxBuildServiceFactory::fileListedOffers"]),
    ("offers: associations", ["MoxAssociationReader::"]),
    ("offers: inherited", ["MoxBuildServiceFactory::inheritOffersForAll", "MoxOfferTable::inheritOffers"]),
    ("offers: other", ["MoxBuildServiceFactory::computeOffers"]),
    ("indexes filled", ["MoxBuildServiceFactory::fillIndexes"]),
    ("service records encoded", ["MoxCadexFactoryData::encodeRecords", "encodeRecordsAhead"]),
    ("dictionaries: hash positions", ["choosePositions"]),
    ("write: other", ["MoxBuildCadexPrivate::writeDatabase", "MoxBuildServiceFactory::indexServices"]),
    ("write: sections", ["Factory::save", "MoxCadexDict::save", "writeOfferList"]),
    ("write: file written and committed", ["QSaveFile::commit", "QFileDevice::writeData", "QFileDevice::flush",
                                           "QSaveFile::open"]),
    ("write: counts read back", ["MoxBuildCadexPrivate::readWrittenCounts"]),
    ("teardown", ["MoxBuildCadex::~MoxBuildCadex", "MoxBuildCadexPrivate::~MoxBuildCadexPrivate",
                  "closeDatabase", "~MoxCadex"]),
    ("main: other (arguments, Qt set-up)", ["main"]),
]
OUTSIDE = "outside main (loading, exit)"


def classify(frames):
    """frames: innermost first. (the label of the innermost frame that names a phase,
    the index of that frame)."""
    for index, frame in enumerate(frames):
        for label, needles in PHASES:
            for needle in needles:
                if needle == "main":
                    if frame == "main":
                        return label, index
                elif needle in frame:
                    return label, index
    return OUTSIDE, len(frames)


def samples(data):
    """(thread id, whether it is the main thread, seconds, period ns, frames innermost
    first) per sample."""
    out = subprocess.run(["perf", "script", "-i", data, "-F", "pid,tid,time,period,ip,sym", "--demangle"],
                         capture_output=True, text=True, errors="replace").stdout
    pid = None
    for block in out.split("\n\n"):
        lines = [line for line in block.splitlines() if line.strip()]
        if not lines:
            continue
        head = lines[0].split()
        try:
            ids = head[0].split("/")
            time = float(head[1].rstrip(":"))
            period = int(head[2])
        except (IndexError, ValueError):
            continue
        frames = []
        for line in lines[1:]:
            parts = line.strip().split(None, 1)
            frames.append(parts[1] if len(parts) > 1 else "")
        if pid is None:
            pid = ids[0]
        yield ids[-1], ids[0] == ids[-1], time, period, frames


def report(data, detail=None):
    main_ms = collections.Counter()
    other_ms = collections.Counter()
    detail_frames = collections.Counter()
    timeline = []
    start = end = None
    busy = collections.defaultdict(set)
    for thread, is_main, time, period, frames in samples(data):
        busy[int(time * 1000)].add(thread)
        label, index = classify(frames)
        if is_main:
            main_ms[label] += period / 1e6
            timeline.append((time, period / 1e9, label))
        else:
            other_ms[label] += period / 1e6
        if detail and label == detail:
            # What the phase's frame called: the function one step inside it.
            detail_frames[frames[index - 1][:110] if index > 0 else "(the phase's own code)"] += period / 1e6
        start = time if start is None else min(start, time)
        end = time if end is None else max(end, time)
    if start is None:
        sys.exit("phases.py: no samples (is perf allowed here?)")
    order = [label for label, _ in PHASES] + [OUTSIDE]
    rows = [label for label in order if main_ms[label] or other_ms[label]]
    width = max(len(label) for label in rows)
    print("%-*s  %9s  %9s" % (width, "phase", "main ms", "others ms"))
    for label in rows:
        print("%-*s  %9.1f  %9.1f" % (width, label, main_ms[label], other_ms[label]))
    print("%-*s  %9.1f  %9.1f  (%.1f ms wall)" % (width, "total", sum(main_ms.values()), sum(other_ms.values()),
                                                 (end - start) * 1e3))
    # How many threads ran in each millisecond: the serial stretches are what more cores
    # cannot shorten.
    running = collections.Counter(len(busy.get(ms, ())) for ms in range(int(start * 1000), int(end * 1000) + 1))
    print("milliseconds with " + ", ".join("%d thread%s running: %d" % (k, "" if k == 1 else "s", running[k])
                                         for k in sorted(running)))
    print()
    print("Main thread, in time order (stretches of one phase; a gap is time off the CPU):")
    segments = []
    for time, period, label in sorted(timeline):
        if segments and segments[-1][2] == label and time - segments[-1][1] <= 3 * period:
            segments[-1][1] = time + period
            segments[-1][3] += period
        else:
            segments.append([time, time + period, label, period])
    # Stretches shorter than a millisecond are folded into the one before.
    merged = []
    for segment in segments:
        if merged and (segment[3] < 1e-3 or merged[-1][2] == segment[2]) and segment[0] - merged[-1][1] < 1e-3:
            merged[-1][1] = segment[1]
            merged[-1][3] += segment[3]
        else:
            merged.append(segment)
    previous_end = start
    for begin, finish, label, busy in merged:
        if begin - previous_end > 1e-3:
            print("  %7.1f–%7.1f ms  (off the CPU %.1f ms)" % ((previous_end - start) * 1e3, (begin - start) * 1e3,
                                                              (begin - previous_end) * 1e3))
        print("  %7.1f–%7.1f ms  %s" % ((begin - start) * 1e3, (finish - start) * 1e3, label))
        previous_end = finish
    if detail:
        print()
        print("What %s calls, by CPU time of all threads:" % detail)
        for frame, ms in detail_frames.most_common(25):
            print("  %7.1f ms  %s" % (ms, frame))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--data", help="report on this perf.data instead of running a program")
    ap.add_argument("--frequency", type=int, default=4000, help="samples per second and thread")
    ap.add_argument("--keep", help="keep the profile in this file")
    ap.add_argument("--detail", help="also list what the phase's own frame calls, by time")
    ap.add_argument("command", nargs="*")
    args = ap.parse_args()
    if args.data:
        report(args.data, args.detail)
        return
    if not args.command:
        ap.error("a program to run, or --data")
    data = args.keep or os.path.join(tempfile.mkdtemp(prefix="moxphases-"), "perf.data")
    subprocess.run(["perf", "record", "-q", "-F", str(args.frequency), "--call-graph", "dwarf,32768", "-o", data]
                   + args.command, check=True, stdout=subprocess.DEVNULL)
    report(data, args.detail)
    if not args.keep:
        os.remove(data)


if __name__ == "__main__":
    main()
