#!/usr/bin/env python3
"""Runs the registry benchmarks against GIO on generated trees and prints one table.

Usage: run_bench.py --build BUILD_DIR [--runs R] [--budget S] [--keep] [N ...]

For every N (default 1000 5000 20000) a tree is generated in a temporary directory, the
databases of both registries are built, and the in-process and whole-process figures are
taken on the same files in the same run. Whole-process figures are medians of several
runs, timed from spawn to exit; peak memory is the child's ru_maxrss.
"""

import argparse
import json
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = None


class Tool:
    def __init__(self, build):
        self.moxapps = os.path.join(build, "tools", "moxapps", "moxapps")
        self.builder = os.path.join(build, "tools", "moxbuildcadex6", "moxbuildcadex6")
        self.mox_inprocess = os.path.join(build, "bench", "mox_inprocess")
        self.gio_inprocess = os.path.join(build, "bench", "gio_inprocess")
        self.readsources = os.path.join(build, "bench", "readsources")
        self.runmeasured = os.path.join(build, "bench", "runmeasured")
        self.gio = shutil.which("gio")
        self.udd = shutil.which("update-desktop-database")
        missing = [p for p in (self.moxapps, self.builder, self.mox_inprocess, self.gio_inprocess, self.readsources,
                                  self.runmeasured)
                   if not os.access(p, os.X_OK)]
        missing += [name for name, p in (("gio", self.gio), ("update-desktop-database", self.udd)) if not p]
        if missing:
            sys.exit("run_bench.py: missing programs: " + ", ".join(missing))


def spawn(argv, env, stdout=os.devnull, errlog=None):
    """Runs argv through runmeasured; answers (seconds, peak RSS in KiB). Exits on failure."""
    err = errlog or os.devnull
    result = (errlog or os.path.join(tempfile.gettempdir(), "moxbench")) + ".measured"
    actions = [(os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
               (os.POSIX_SPAWN_OPEN, 1, stdout, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644),
               (os.POSIX_SPAWN_OPEN, 2, err, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)]
    pid = os.posix_spawn(TOOLS.runmeasured, [TOOLS.runmeasured, result] + argv, env, file_actions=actions)
    _, status = os.waitpid(pid, 0)
    fields = open(result, encoding="ascii").read().split() if os.waitstatus_to_exitcode(status) == 0 else []
    if len(fields) != 3 or fields[2] != "0":
        detail = open(err, encoding="utf-8", errors="replace").read()[-2000:] if errlog else ""
        sys.exit("run_bench.py: %s failed (%s)\n%s" % (" ".join(argv), " ".join(fields) or "not run", detail))
    return int(fields[0]) * 1e-9, int(fields[1])


def repeat(argv, env, runs, errlog, before=None):
    times, rss = [], []
    for i in range(runs):
        if before:
            before(i)
        t, m = spawn(argv, env, errlog=errlog)
        times.append(t)
        rss.append(m)
    return statistics.median(times), max(rss)


def inprocess(argv, env, errlog):
    out = errlog + ".out"
    spawn(argv, env, stdout=out, errlog=errlog)
    figures = {}
    with open(out, encoding="utf-8") as f:
        for line in f:
            item = json.loads(line)
            figures[item["figure"]] = item
    warnings = open(errlog, encoding="utf-8", errors="replace").read().strip()
    if warnings:
        print("  (%s) %s" % (os.path.basename(argv[0]), warnings.splitlines()[-1]), file=sys.stderr)
    return figures


def bench_one(n, tools, args, workdir):
    tree = os.path.join(workdir, "tree-%d" % n)
    log = os.path.join(workdir, "log-%d" % n)
    subprocess.run([sys.executable, os.path.join(HERE, "generate_tree.py"), str(n), tree], check=True,
                   stdout=subprocess.DEVNULL)
    manifest = json.load(open(os.path.join(tree, "manifest.json"), encoding="utf-8"))
    # Only what the tree defines: no session bus, no desktop, the same language for both.
    env = dict(manifest["env"], LANG="de_DE.UTF-8")
    lookups = os.path.join(tree, "lookups.txt")
    runs = args.runs
    build_runs = max(3, runs // 4) if n <= 5000 else 3
    r = {"n": n, "desktop_files": manifest["desktop_files"]}
    print("N=%d: %d desktop files in %s" % (n, manifest["desktop_files"], tree), file=sys.stderr)

    apps = manifest["application_dirs"]
    r["udd"] = repeat([tools.udd, "-q"] + apps, env, build_runs, log)
    limit_argv = [tools.readsources] + manifest["source_dirs"] + manifest["source_files"]
    limit_argv += [os.path.join(manifest["mime_dir"], "mime.cache"), "--list", manifest["mime_dir"]]
    repeat(limit_argv, env, 1, log)
    r["limit"] = repeat(limit_argv, env, build_runs, log)
    r["build"] = repeat([tools.builder, "--noincremental", "--quiet"], env, build_runs, log)

    changed = manifest["changed_file"]
    original = open(changed, encoding="utf-8").read()
    stamp = int(time.time()) - 10000

    def touch(i):
        with open(changed, "w", encoding="utf-8") as f:
            f.write(original.replace("\nExec=", "\nExec=env BENCH_RUN=%d " % i, 1))
        os.utime(changed, (stamp + i, stamp + i))

    r["rebuild"] = repeat([tools.builder, "--quiet"], env, build_runs, log, before=touch)
    r["rebuild_udd"] = repeat([tools.udd, "-q", manifest["changed_file_dir"]], env, build_runs, log,
                              before=lambda i: touch(100 + i))
    # The database must be current again for the queries below.
    spawn([tools.builder, "--quiet"], env, errlog=log)

    mox_mime = [tools.moxapps, "mime", manifest["popular_type"]]
    gio_mime = [tools.gio, "mime", manifest["popular_type"]]
    spawn(mox_mime, env, errlog=log)
    spawn(gio_mime, env, errlog=log)
    r["cold_mox"] = repeat(mox_mime, env, runs, log)
    r["cold_gio"] = repeat(gio_mime, env, runs, log)

    # Both sides take turns, and each figure keeps its best median: load from other
    # programs on the machine only ever adds time.
    r["in_mox"], r["in_gio"] = {}, {}
    for _ in range(args.rounds):
        for key, program in (("in_mox", tools.mox_inprocess), ("in_gio", tools.gio_inprocess)):
            for figure, item in inprocess([program, lookups, str(args.budget)], env, log).items():
                best = r[key].get(figure)
                if best is None or ("median_ns" in item and item["median_ns"] < best["median_ns"]):
                    r[key][figure] = item
    r["manifest"] = {k: manifest[k] for k in ("popular_type", "popular_type_listed_by", "rare_type",
                                              "rare_type_offered_by", "default_text_plain")}
    return r


def fmt_time(seconds):
    if seconds is None:
        return "—"
    if seconds < 1e-6:
        return "%.0f ns" % (seconds * 1e9)
    if seconds < 1e-3:
        return "%.1f µs" % (seconds * 1e6)
    if seconds < 1:
        return "%.1f ms" % (seconds * 1e3)
    return "%.2f s" % seconds


def fmt_kb(kb):
    return "%.1f MiB" % (kb / 1024.0)


def rows_for(r):
    """(figure, ours, peer, ratio peer/ours, target ratio or None, formatter)."""
    mox, gio = r["in_mox"], r["in_gio"]

    def ns(side, key):
        item = side.get(key)
        return item["median_ns"] * 1e-9 if item else None

    rows = []
    pairs = [
        ("serviceByDesktopName / g_desktop_app_info_new", "desktop_name", 50),
        ("serviceByStorageId / g_desktop_app_info_new", "storage_id", None),
        ("queryByMimeType(%s) / g_app_info_get_all_for_type" % r["manifest"]["popular_type"], "mime_popular", 50),
        ("queryByMimeType(rare %s) / same" % r["manifest"]["rare_type"], "mime_rare", None),
        ("preferredService / g_app_info_get_default_for_type", "preferred", 20),
        ("allServices / g_app_info_get_all", "all", None),
        ("MoxServiceGroup::root()->entries(sorted, hide)", "menu_root", None),
        ("whole menu tree, every menu's entries", "menu_walk", None),
        ("freshness check of a running client (no peer)", "freshness_check", None),
    ]
    for label, key, target in pairs:
        rows.append((label, ns(mox, key), ns(gio, key), target, fmt_time))
    rows.append(("peak RSS of the in-process client", mox["peak_rss_kb"]["value"], gio["peak_rss_kb"]["value"],
                 None, fmt_kb))
    rows.append(("cold process: moxapps mime / gio mime", r["cold_mox"][0], r["cold_gio"][0], 5, fmt_time))
    rows.append(("  peak RSS", r["cold_mox"][1], r["cold_gio"][1], None, fmt_kb))
    rows.append(("full build / update-desktop-database", r["build"][0], r["udd"][0], 1 / 1.5, fmt_time))
    rows.append(("  peak RSS", r["build"][1], r["udd"][1], None, fmt_kb))
    rows.append(("full build / read every source once (limit)", r["build"][0], r["limit"][0], None, fmt_time))
    rows.append(("rebuild, 1 file changed / u-d-d on its dir", r["rebuild"][0], r["rebuild_udd"][0], None, fmt_time))
    rows.append(("  peak RSS", r["rebuild"][1], r["rebuild_udd"][1], None, fmt_kb))
    rows.append(("rebuild, 1 file changed / limit", r["rebuild"][0], r["limit"][0], None, fmt_time))
    return rows


def load_average():
    try:
        with open("/proc/loadavg", encoding="ascii") as f:
            return " ".join(f.read().split()[:3])
    except OSError:
        return "?"


def print_table(results, cores, glib):
    print()
    print("Registry benchmarks: %d cores, load average %s at the end, GLib %s" % (cores, load_average(), glib))
    print("ratio = peer / ours (above 1: ours is faster or smaller); targets are set for N=5000")
    header = ("N", "figure", "ours", "peer", "ratio", "target", "met")
    lines = []
    verdicts = []
    for r in results:
        for label, ours, peer, target, fmt in rows_for(r):
            ratio = peer / ours if ours and peer else None
            met = "" if target is None or ratio is None else ("yes" if ratio >= target else "NO")
            target_text = "" if target is None else ("≥%.0f×" % target if target >= 1 else "≥%.2f×" % target)
            lines.append((str(r["n"]), label, fmt(ours) if ours is not None else "—",
                          fmt(peer) if peer is not None else "—",
                          "%.1f×" % ratio if ratio is not None and ratio >= 0.1 else
                          ("%.3f×" % ratio if ratio is not None else "—"),
                          target_text, met))
            if target is not None and r["n"] == 5000:
                verdicts.append((label, met))
    widths = [max(len(h), *(len(line[i]) for line in lines)) for i, h in enumerate(header)]
    print("  ".join(h.ljust(w) for h, w in zip(header, widths)))
    print("  ".join("-" * w for w in widths))
    last_n = None
    for line in lines:
        if last_n is not None and line[0] != last_n:
            print()
        last_n = line[0]
        print("  ".join((c.rjust(w) if i in (2, 3, 4) else c.ljust(w)) for i, (c, w) in enumerate(zip(line, widths))))

    if len(results) >= 2:
        a, b = results[0], results[-1]
        growth = b["build"][0] / a["build"][0]
        allowed = (b["n"] * math.log(b["n"])) / (a["n"] * math.log(a["n"]))
        met = "yes" if growth <= allowed else "NO"
        print()
        print("full build from N=%d to N=%d: ×%.1f (N log N allows ×%.1f): %s" % (a["n"], b["n"], growth, allowed, met))
        print("update-desktop-database over the same range: ×%.1f" % (b["udd"][0] / a["udd"][0]))
        if (a["n"], b["n"]) == (1000, 20000):
            verdicts.append(("full build grows no faster than N log N", met))
    print()
    print("Answers (ours / peer):")
    for r in results:
        m, g = r["in_mox"], r["in_gio"]
        print("  N=%d: %s offers %d / %d (listed by %d files); %s offers %d / %d (expected %d); default %s / %s"
              % (r["n"], r["manifest"]["popular_type"], m["mime_popular"]["result"], g["mime_popular"]["result"],
                 r["manifest"]["popular_type_listed_by"], r["manifest"]["rare_type"], m["mime_rare"]["result"],
                 g["mime_rare"]["result"], r["manifest"]["rare_type_offered_by"],
                 m["preferred"]["detail"] or "none", g["preferred"]["detail"] or "none"))
    print("  (ours leaves out applications shown only in other desktops (OnlyShowIn); GIO keeps them)")
    print()
    if verdicts:
        print("Targets at N=5000: %d of %d met%s" % (sum(1 for _, m in verdicts if m == "yes"), len(verdicts),
              "".join("\n  missed: " + label for label, m in verdicts if m != "yes")))
    else:
        print("(targets are judged at N=5000, which this run left out)")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("sizes", nargs="*", type=int)
    ap.add_argument("--build", required=True)
    ap.add_argument("--runs", type=int, default=21, help="runs of each whole-process figure")
    ap.add_argument("--budget", type=float, default=1.0, help="seconds per in-process figure")
    ap.add_argument("--rounds", type=int, default=3, help="turns of each in-process program (best median kept)")
    ap.add_argument("--keep", action="store_true", help="keep the generated trees")
    ap.add_argument("--json", help="also write the raw figures to this file")
    args = ap.parse_args()
    sizes = args.sizes or [1000, 5000, 20000]
    global TOOLS
    tools = TOOLS = Tool(os.path.abspath(args.build))
    glib = subprocess.run(["pkg-config", "--modversion", "gio-2.0"], capture_output=True, text=True).stdout.strip()
    workdir = tempfile.mkdtemp(prefix="moxbench-")
    try:
        results = [bench_one(n, tools, args, workdir) for n in sorted(sizes)]
    finally:
        if args.keep:
            print("trees kept in " + workdir, file=sys.stderr)
        else:
            shutil.rmtree(workdir, ignore_errors=True)
    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump(results, f, indent=1)
    print_table(results, len(os.sched_getaffinity(0)), glib or "?")


if __name__ == "__main__":
    main()
