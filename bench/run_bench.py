#!/usr/bin/env python3
"""Runs the registry benchmarks against GIO on generated trees and prints one table.

Usage: run_bench.py --build BUILD_DIR [--runs R] [--budget S] [--keep] [--json FILE] [N ...]
       run_bench.py --table FILE      (the table again from the figures --json saved)

For every N (default 1000 5000 20000) a tree is generated in a temporary directory, the
databases of both registries are built, and the in-process and whole-process figures are
taken on the same files in the same run. Whole-process figures are medians of several
runs, timed from spawn to exit; peak memory is the child's ru_maxrss. A client program
that rebuilds in process when new applications appear reports its own times and
resident memory. With more than one N, the growth of every build figure from the
smallest N to the largest is compared with N log N.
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
        self.mox_newapp = os.path.join(build, "bench", "mox_newapp")
        self.gio_inprocess = os.path.join(build, "bench", "gio_inprocess")
        self.readsources = os.path.join(build, "bench", "readsources")
        self.rebuildfloor = os.path.join(build, "bench", "rebuildfloor")
        self.runmeasured = os.path.join(build, "bench", "runmeasured")
        self.gio = shutil.which("gio")
        self.udd = shutil.which("update-desktop-database")
        missing = [p for p in (self.moxapps, self.builder, self.mox_inprocess, self.gio_inprocess, self.readsources,
                                  self.runmeasured, self.mox_newapp, self.rebuildfloor)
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
    r.update(bench_rebuild_kinds(tools, env, manifest, build_runs, log))
    r["client"] = bench_client(tools, env, manifest, lookups, 3 if n <= 5000 else 1, log)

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


def bench_rebuild_kinds(tools, env, manifest, runs, log):
    """Rebuilds after one desktop file was added, after one was removed and after nothing
    but one file's time changed, each against update-desktop-database on that file's
    directory after the same change, and the size of the database file they write."""
    r = {}
    changed = manifest["changed_file"]
    folder = manifest["changed_file_dir"]
    template = open(changed, encoding="utf-8").read()
    stamp = int(time.time()) - 20000

    def added(side):
        return lambda i: os.path.join(folder, "bench-%s-added-%d.desktop" % (side, i))

    def add(path_of):
        def before(i):
            with open(path_of(i), "w", encoding="utf-8") as f:
                f.write(template)
        return before

    def remove(path_of):
        return lambda i: os.remove(path_of(i))

    def touch(i):
        os.utime(changed, (stamp + i, stamp + i))

    # Each builder's run sees only its own change: the peer's changes are taken into the
    # database by an unmeasured rebuild before the next kind.
    for kind, mox_before, udd_before in (("added", add(added("mox")), add(added("udd"))),
                                         ("removed", remove(added("mox")), remove(added("udd"))),
                                         ("touched", touch, lambda i: touch(100 + i))):
        r["rebuild_" + kind] = repeat([tools.builder, "--quiet"], env, runs, log, before=mox_before)
        r["rebuild_%s_udd" % kind] = repeat([tools.udd, "-q", folder], env, runs, log, before=udd_before)
        spawn([tools.builder, "--quiet"], env, errlog=log)

    status = os.path.join(os.path.dirname(log), "status.json")
    spawn([tools.moxapps, "status", "--json"], env, stdout=status, errlog=log)
    database = json.load(open(status, encoding="utf-8"))["path"]
    r["database_kb"] = os.path.getsize(database) / 1024.0
    # What no rebuild can beat: a status call for every source and the file written.
    sources = manifest["source_dirs"] + manifest["source_files"] + [manifest["mime_dir"]]
    r["rebuild_limit"] = repeat([tools.rebuildfloor, database] + sources, env, runs, log)
    return r


def bench_client(tools, env, manifest, lookups, runs, log):
    """A running client that sees a new application appear, 20 times: the time of its
    first query after each new file (an in-process rebuild) and its resident memory.
    Medians over the runs of the client."""
    per_run = []
    out = log + ".client"
    for _ in range(runs):
        spawn([tools.mox_newapp, lookups, manifest["changed_file_dir"], "20"], env, stdout=out, errlog=log)
        lines = [json.loads(line) for line in open(out, encoding="utf-8")]
        head = lines[0]
        rounds = [x for x in lines if "round" in x]
        trimmed = [x for x in lines if "trimmed_rss_kb" in x][0]
        per_run.append({
            "query_s": rounds[0]["query_ns"] * 1e-9,
            "query_median_s": statistics.median(x["query_ns"] for x in rounds) * 1e-9,
            "start_kb": head["start_rss_kb"],
            "before_kb": head["before_rss_kb"],
            "after_kb": rounds[0]["rss_kb"],
            "last_kb": rounds[-1]["rss_kb"],
            "trimmed_kb": trimmed["trimmed_rss_kb"],
            "trim_s": trimmed["trim_ns"] * 1e-9,
            # The heap's part (anonymous) and the mappings' part (files) of the totals above.
            "before_anon_kb": head["before_anon_kb"],
            "after_anon_kb": rounds[0]["anon_kb"],
            "last_anon_kb": rounds[-1]["anon_kb"],
            "trimmed_anon_kb": trimmed["trimmed_anon_kb"],
            "rounds": len(rounds),
        })
        # The client removed the files it added: the database must be current again.
        spawn([tools.builder, "--quiet"], env, errlog=log)
    result = {key: statistics.median(run[key] for run in per_run) for key in per_run[0]}
    result["runs"] = per_run
    return result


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


def fmt_kb_delta(kb):
    return "%+.1f MiB" % (kb / 1024.0)


def judge(target, ours, ratio, fmt):
    """(target text, "yes"/"NO"/"") for a target: a number is the least peer/ours ratio,
    ("≤", limit) the most that ours may be."""
    if target is None:
        return "", ""
    if isinstance(target, tuple):
        _, limit = target
        return "≤" + fmt(limit).lstrip("+"), "" if ours is None else ("yes" if ours <= limit else "NO")
    text = "≥%.0f×" % target if target >= 1 else "≥%.2f×" % target
    return text, "" if ratio is None else ("yes" if ratio >= target else "NO")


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
    rows.append(("full build / update-desktop-database", r["build"][0], r["udd"][0], 1, fmt_time))
    rows.append(("  peak RSS", r["build"][1], r["udd"][1], None, fmt_kb))
    rows.append(("full build / read every source once (limit)", r["build"][0], r["limit"][0], None, fmt_time))
    rows.append(("rebuild, 1 file changed / u-d-d on its dir", r["rebuild"][0], r["rebuild_udd"][0], 4, fmt_time))
    rows.append(("  peak RSS", r["rebuild"][1], r["rebuild_udd"][1], None, fmt_kb))
    rows.append(("rebuild, 1 file changed / limit", r["rebuild"][0], r["limit"][0], None, fmt_time))
    rows.extend(rebuild_rows(r))
    return rows


def rebuild_rows(r):
    """The rows of the other rebuilds, the builder's memory against the file it writes,
    and the client that rebuilds in process when a new application appears."""
    rows = []
    for kind, label in (("added", "1 file added"), ("removed", "1 file removed"),
                        ("touched", "only 1 file's time changed")):
        rows.append(("rebuild, %s / u-d-d on its dir" % label, r["rebuild_" + kind][0],
                     r["rebuild_%s_udd" % kind][0], 4, fmt_time))
    if "rebuild_limit" in r:
        rows.append(("rebuild, 1 file changed / stamp every source, write the file", r["rebuild"][0],
                     r["rebuild_limit"][0], None, fmt_time))
    # Peer: the size of the database file, so the ratio is file / peak RSS (at least ½).
    rows.append(("full build peak RSS / database file size", r["build"][1], r["database_kb"], 0.5, fmt_kb))
    largest = max(REBUILD_KINDS, key=lambda key: r[key][1])
    rows.append(("rebuild peak RSS (largest of the 4) / same", r[largest][1], r["database_kb"], 0.5, fmt_kb))
    c = r["client"]
    rows.append(("client: first query after a new application appears", c["query_s"], None, ("≤", 0.040), fmt_time))
    rows.append(("  median over %d such rebuilds" % c["rounds"], c["query_median_s"], None, None, fmt_time))
    rows.append(("client RSS before its first in-process rebuild", c["before_kb"], None, None, fmt_kb))
    rows.append(("client RSS added by the first rebuild", c["after_kb"] - c["before_kb"], None, ("≤", 8 * 1024),
                 fmt_kb_delta))
    rows.append(("client RSS added by the %d rebuilds after it" % (c["rounds"] - 1), c["last_kb"] - c["after_kb"],
                 None, ("≤", 1024), fmt_kb_delta))
    rows.append(("client RSS after them and malloc_trim(0)", c["trimmed_kb"], None, None, fmt_kb))
    rows.append(("  time malloc_trim(0) took", c.get("trim_s"), None, None, fmt_time))
    return rows


REBUILD_KINDS = ("rebuild", "rebuild_added", "rebuild_removed", "rebuild_touched")


def load_average():
    try:
        with open("/proc/loadavg", encoding="ascii") as f:
            return " ".join(f.read().split()[:3])
    except OSError:
        return "?"


def print_table(results, cores, glib, load=None):
    print()
    print("Registry benchmarks: %s cores, load average %s at the end, GLib %s" % (cores, load or load_average(), glib))
    print("ratio = peer / ours (above 1: ours is faster or smaller); targets are set for N=5000")
    header = ("N", "figure", "ours", "peer", "ratio", "target", "met")
    lines = []
    verdicts = []
    for r in results:
        for label, ours, peer, target, fmt in rows_for(r):
            ratio = peer / ours if ours and peer else None
            target_text, met = judge(target, ours, ratio, fmt)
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

    print_memory_ratios(results)
    if len(results) >= 2:
        print_growth(results[0], results[-1], verdicts)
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
        print("Targets (at N=5000; growth from N=1000 to N=20000): %d of %d met%s" % (
              sum(1 for _, m in verdicts if m == "yes"), len(verdicts),
              "".join("\n  missed: " + label for label, m in verdicts if m != "yes")))
    else:
        print("(targets are judged at N=5000, which this run left out)")


def print_memory_ratios(results):
    print()
    for r in results:
        largest = max(r[key][1] for key in REBUILD_KINDS)
        print("N=%d: builder peak RSS %.1f× the database file (%s) in a full build, %.1f× in a rebuild; target at most 2×"
              % (r["n"], r["build"][1] / r["database_kb"], fmt_kb(r["database_kb"]), largest / r["database_kb"]))


# Every figure of a build: (label, ours, the peer's same figure or None, formatter).
def growth_figures(r):
    c = r["client"]
    figures = [("full build", r["build"][0], r["udd"][0], fmt_time)]
    for key, label in zip(REBUILD_KINDS, ("1 file changed", "1 file added", "1 file removed", "only a time changed")):
        figures.append(("rebuild, " + label, r[key][0], r[key + "_udd"][0], fmt_time))
    figures += [("full build peak RSS", r["build"][1], r["udd"][1], fmt_kb),
                ("rebuild peak RSS (1 file changed)", r["rebuild"][1], r["rebuild_udd"][1], fmt_kb),
                ("database file size", r["database_kb"], None, fmt_kb),
                ("client: first query after a new application", c["query_s"], None, fmt_time),
                ("client RSS after its first rebuild", c["after_kb"], None, fmt_kb)]
    return figures


def print_growth(a, b, verdicts):
    """How every build figure grows from the smallest N to the largest, against N log N,
    with the ratio to update-desktop-database at both ends."""
    allowed = (b["n"] * math.log(b["n"])) / (a["n"] * math.log(a["n"]))
    judged = (a["n"], b["n"]) == (1000, 20000)
    print()
    print("Growth from N=%d to N=%d (N log N allows ×%.1f; ratio = u-d-d / ours):" % (a["n"], b["n"], allowed))
    header = ("figure", "N=%d" % a["n"], "N=%d" % b["n"], "growth", "u-d-d", "ratio", "met")
    lines = []
    for (label, small, small_peer, fmt), (_, large, large_peer, _) in zip(growth_figures(a), growth_figures(b)):
        growth = large / small if small else None
        # The file's size is what the build writes, not what it costs.
        met = "" if growth is None or label == "database file size" else ("yes" if growth <= allowed else "NO")
        peer_growth = "×%.1f" % (large_peer / small_peer) if small_peer and large_peer else ""
        ratios = "%.2f× → %.2f×" % (small_peer / small, large_peer / large) if small_peer and large_peer else ""
        lines.append((label, fmt(small), fmt(large), "×%.1f" % growth if growth else "—", peer_growth, ratios, met))
        if judged and met:
            verdicts.append(("%s grows no faster than N log N" % label, met))
    widths = [max(len(h), *(len(line[i]) for line in lines)) for i, h in enumerate(header)]
    print("  ".join(h.ljust(w) for h, w in zip(header, widths)))
    for line in lines:
        print("  ".join(c.ljust(w) if i == 0 else c.rjust(w) for i, (c, w) in enumerate(zip(line, widths))))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("sizes", nargs="*", type=int)
    ap.add_argument("--build")
    ap.add_argument("--runs", type=int, default=21, help="runs of each whole-process figure")
    ap.add_argument("--budget", type=float, default=1.0, help="seconds per in-process figure")
    ap.add_argument("--rounds", type=int, default=3, help="turns of each in-process program (best median kept)")
    ap.add_argument("--keep", action="store_true", help="keep the generated trees")
    ap.add_argument("--json", help="also write the raw figures to this file")
    ap.add_argument("--table", metavar="JSON", help="print the table of figures saved by --json, measuring nothing")
    args = ap.parse_args()
    if args.table:
        with open(args.table, encoding="utf-8") as f:
            saved = json.load(f)
        print_table(saved, "?", "?", load="?")
        return
    if not args.build:
        ap.error("--build is required unless --table is given")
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
