#!/usr/bin/env python3
"""Writes a synthetic but realistic XDG tree of N applications for the benchmarks.

The tree holds three system data directories and a user data directory with desktop
files (translated names, comments and keywords, categories, MIME types taken from the
platform MIME database, desktop actions, a few sub-directories and user overrides),
".directory" files, an applications menu with category sub-menus, system and user
mimeapps.list files, and a bin/ directory with one program per application so that
every Exec line names an existing program. All names are invented. The output is the
same for the same N and seed.

Usage: generate_tree.py N OUTDIR [--seed S] [--mime-dir /usr/share/mime]
Writes OUTDIR/manifest.json describing the tree (environment, sample ids, MIME types) and
OUTDIR/lookups.txt with the questions the in-process programs ask.
"""

import argparse
import json
import os
import random
import sys

LANGS = ["de", "fr", "es", "it", "pt_BR", "pt", "nl", "sv", "da", "nb", "fi", "pl", "cs", "sk",
         "hu", "ro", "ru", "uk", "bg", "el", "tr", "ja", "zh_CN", "zh_TW", "ko", "ca", "eu", "gl",
         "sl", "hr", "sr", "lt", "lv", "et", "he", "ar", "hi", "id", "vi", "th"]

LATIN = ["ka", "lo", "mi", "ra", "ve", "to", "qui", "zen", "bor", "pix", "fen", "dra", "lum",
         "nor", "sta", "vel", "tri", "om", "ax", "ul", "ber", "cor", "dal", "ess", "fi", "gor",
         "han", "is", "jul", "kre", "lin", "mon", "nix", "or", "pal", "rin", "sol", "tan", "ur",
         "vox", "wil", "xan", "yel", "zor", "ae", "ion", "ble", "chi", "sk", "tor"]
SCRIPTS = {
    "cyr": ["ка", "ло", "ми", "ра", "ве", "то", "жи", "щу", "бор", "пик", "фен", "дра", "люм", "нор", "ста"],
    "el": ["κα", "λο", "μι", "ρα", "βε", "το", "ξι", "ψυ", "θε", "δω", "γη", "ζα"],
    "ja": ["カ", "ロ", "ミ", "ラ", "ベ", "ト", "キ", "ス", "ノ", "ハ", "ル", "メ", "ア", "ン"],
    "zh": ["编", "辑", "器", "图", "像", "播", "放", "文", "件", "管", "理", "工", "具", "网", "页"],
    "ko": ["가", "나", "다", "라", "마", "바", "사", "아", "자", "차", "편", "집", "기"],
    "he": ["ק", "ר", "א", "ט", "ו", "ן", "ם", "פ", "ש", "ד", "ג", "כ"],
    "ar": ["ك", "ت", "ا", "ب", "م", "ح", "ر", "ر", "س", "ل", "ن", "و"],
    "hi": ["क", "ख", "ग", "स", "म", "प", "र", "ल", "व", "न", "त", "द"],
    "th": ["ก", "ข", "ค", "ง", "จ", "ฉ", "ช", "ซ", "ด", "ต", "ถ", "ท"],
}
LANG_SCRIPT = {"ru": "cyr", "uk": "cyr", "bg": "cyr", "sr": "cyr", "el": "el", "ja": "ja",
               "zh_CN": "zh", "zh_TW": "zh", "ko": "ko", "he": "he", "ar": "ar", "hi": "hi", "th": "th"}

# Application kinds: share of all applications, categories, the MIME media types or
# explicit types they draw from, their main types with the chance of listing each.
KINDS = [
    ("editor", 0.07, "Utility;TextEditor;", ["text/"], [("text/plain", 0.85)]),
    ("ide", 0.05, "Development;IDE;", ["text/x-", "application/x-shellscript", "application/json", "application/xml"],
     [("text/plain", 0.4)]),
    ("devtool", 0.05, "Development;Debugger;", ["text/x-", "application/x-"], [("text/plain", 0.1)]),
    ("imageviewer", 0.06, "Graphics;Viewer;RasterGraphics;", ["image/"], [("image/png", 0.85), ("image/jpeg", 0.85)]),
    ("imageeditor", 0.03, "Graphics;2DGraphics;RasterGraphics;", ["image/"], [("image/png", 0.9)]),
    ("audioplayer", 0.04, "AudioVideo;Audio;Player;", ["audio/", "application/ogg"], [("audio/mpeg", 0.9)]),
    ("videoplayer", 0.04, "AudioVideo;Video;Player;", ["video/", "audio/"], [("video/mp4", 0.9)]),
    ("browser", 0.015, "Network;WebBrowser;", ["text/html", "application/xhtml+xml", "x-scheme-handler/http",
                                                "x-scheme-handler/https", "image/svg+xml"],
     [("text/html", 0.95), ("x-scheme-handler/http", 0.9), ("x-scheme-handler/https", 0.9)]),
    ("mail", 0.01, "Network;Email;", ["message/", "x-scheme-handler/mailto"], [("x-scheme-handler/mailto", 0.9)]),
    ("office", 0.04, "Office;WordProcessor;", ["application/vnd.oasis.opendocument.", "application/vnd.openxmlformats",
                                               "application/msword", "application/rtf"], [("text/plain", 0.15)]),
    ("docviewer", 0.03, "Office;Viewer;", ["application/pdf", "application/postscript", "image/vnd.djvu",
                                           "application/epub+zip", "image/tiff"], [("application/pdf", 0.95)]),
    ("archiver", 0.015, "Utility;Archiving;Compression;", ["application/x-", "application/zip", "application/gzip"],
     [("application/zip", 0.9)]),
    ("filemanager", 0.01, "System;FileTools;FileManager;", ["inode/"], [("inode/directory", 0.95)]),
    ("fontviewer", 0.005, "Graphics;Viewer;", ["font/", "application/x-font"], []),
    ("model3d", 0.01, "Graphics;3DGraphics;", ["model/"], []),
    ("game", 0.20, None, [], []),
    ("settings", 0.10, "Settings;DesktopSettings;", [], []),
    ("system", 0.08, "System;Monitor;", [], []),
    ("utility", 0.12, "Utility;", ["application/", "text/", "x-content/"], []),
    ("education", 0.05, "Education;Science;", ["application/x-", "text/x-"], []),
]
GAME_CATS = ["ArcadeGame", "BoardGame", "CardGame", "LogicGame", "StrategyGame", "ActionGame"]
MENUS = [
    ("Accessories", "Utility", ["Utility"]),
    ("Development", "Development", ["Development"]),
    ("Education", "Education", ["Education"]),
    ("Graphics", "Graphics", ["Graphics"]),
    ("Internet", "Network", ["Network"]),
    ("Multimedia", "AudioVideo", ["AudioVideo"]),
    ("Office", "Office", ["Office"]),
    ("Settings", "Settings", ["Settings"]),
    ("System", "System", ["System"]),
]


def word(rng, lang=None, syllables=None):
    pool = SCRIPTS.get(LANG_SCRIPT.get(lang, ""), LATIN)
    n = syllables or rng.randint(2, 4)
    return "".join(rng.choice(pool) for _ in range(n))


def phrase(rng, lang, words):
    return " ".join(word(rng, lang) for _ in range(words))


def read_mime_types(mime_dir):
    with open(os.path.join(mime_dir, "types"), encoding="utf-8") as f:
        return sorted({line.strip() for line in f if "/" in line})


def read_parents(mime_dir):
    parents = {}
    try:
        with open(os.path.join(mime_dir, "subclasses"), encoding="utf-8") as f:
            for line in f:
                fields = line.split()
                if len(fields) == 2:
                    parents.setdefault(fields[0], []).append(fields[1])
    except OSError:
        pass
    return parents


def ancestors(mime, parents):
    """Every type @p mime inherits from, with the implicit parents either registry may add."""
    seen, todo = set(), [mime]
    while todo:
        current = todo.pop()
        direct = list(parents.get(current, []))
        if current.startswith("text/") and current != "text/plain":
            direct.append("text/plain")
        if not current.startswith(("inode/", "x-content/")) and current != "application/octet-stream":
            direct.append("application/octet-stream")
        for p in direct:
            if p not in seen:
                seen.add(p)
                todo.append(p)
    return seen


def pick_types(rng, kind, all_types, by_prefix):
    _name, _share, _cats, pools, mains = kind
    chosen = []
    for mime, chance in mains:
        if rng.random() < chance:
            chosen.append(mime)
    if pools:
        pool = by_prefix[tuple(pools)]
        # Most applications list few types, some list up to 15.
        want = min(15, max(len(chosen), int(rng.triangular(0, 15, 2))))
        if kind[0] == "utility" or kind[0] == "education":
            want = rng.choice([0, 0, 0, 1, 1, 2, 3])
        want = min(want, len(set(pool) | set(chosen)))
        while len(chosen) < want:
            mime = rng.choice(pool)
            if mime not in chosen:
                chosen.append(mime)
    return chosen[:15]


def desktop_text(rng, app):
    lines = ["[Desktop Entry]", "Type=Application", "Version=1.5", "Name=" + app["name"]]
    for lang in app["langs"]:
        lines.append("Name[%s]=%s" % (lang, app["tr_name"][lang]))
    if app["generic"]:
        lines.append("GenericName=" + app["generic"])
        for lang in app["langs"][: len(app["langs"]) // 2]:
            lines.append("GenericName[%s]=%s" % (lang, phrase(rng, lang, 2)))
    lines.append("Comment=" + app["comment"])
    for lang in app["langs"]:
        lines.append("Comment[%s]=%s" % (lang, phrase(rng, lang, rng.randint(3, 8))))
    lines.append("Keywords=" + ";".join(word(rng) for _ in range(rng.randint(2, 6))) + ";")
    for lang in app["langs"]:
        lines.append("Keywords[%s]=%s;" % (lang, ";".join(word(rng, lang) for _ in range(rng.randint(2, 5)))))
    lines.append(("Exec=%s %s" % (app["exe"], app["field"])).rstrip())
    lines.append("Icon=" + app["icon"])
    lines.append("Terminal=" + ("true" if app["terminal"] else "false"))
    lines.append("Categories=" + app["categories"])
    if app["mimes"]:
        lines.append("MimeType=" + ";".join(app["mimes"]) + ";")
    lines.append("StartupNotify=" + rng.choice(["true", "false"]))
    if rng.random() < 0.5:
        lines.append("StartupWMClass=" + app["name"].lower())
    if app["nodisplay"]:
        lines.append("NoDisplay=true")
    if app["onlyshowin"]:
        lines.append("OnlyShowIn=X-Elsewhere;")
    if app["actions"]:
        lines.append("Actions=" + ";".join(a for a, _ in app["actions"]) + ";")
    for action, label in app["actions"]:
        lines.append("")
        lines.append("[Desktop Action %s]" % action)
        lines.append("Name=" + label)
        for lang in app["langs"][:5]:
            lines.append("Name[%s]=%s" % (lang, phrase(rng, lang, 2)))
        lines.append("Exec=%s --%s" % (app["exe"], action))
    return "\n".join(lines) + "\n"


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("n", type=int)
    ap.add_argument("outdir")
    ap.add_argument("--seed", type=int, default=20240601)
    ap.add_argument("--mime-dir", default="/usr/share/mime")
    args = ap.parse_args()
    if args.n < 10:
        sys.exit("generate_tree.py: N must be at least 10")
    rng = random.Random(args.seed * 1000003 + args.n)
    out = os.path.abspath(args.outdir)
    all_types = read_mime_types(args.mime_dir)
    if not all_types:
        sys.exit("generate_tree.py: no MIME types in %s/types" % args.mime_dir)

    by_prefix = {}
    for kind in KINDS:
        pools = tuple(kind[3])
        if pools:
            known = [t for t in all_types if any(t.startswith(p) for p in pools) and t != "application/octet-stream"]
            extra = [p for p in pools if p.startswith("x-scheme-handler/")]
            by_prefix[pools] = known + extra

    data_dirs = [os.path.join(out, "data-dirs", str(i)) for i in (1, 2, 3)]
    data_home = os.path.join(out, "data-home")
    config_home = os.path.join(out, "config-home")
    config_dir = os.path.join(out, "config-dirs", "1")
    cache_home = os.path.join(out, "cache-home")
    home = os.path.join(out, "home")
    bindir = os.path.join(out, "bin")
    for d in data_dirs + [data_home, config_home, config_dir, cache_home, home, bindir]:
        os.makedirs(d, exist_ok=True)
    # The platform MIME database, seen through the first system data directory.
    mime_link = os.path.join(data_dirs[0], "mime")
    if not os.path.lexists(mime_link):
        os.symlink(os.path.abspath(args.mime_dir), mime_link)

    weights = [k[1] for k in KINDS]
    names = set()
    apps = []
    vendors = [word(rng, syllables=2) for _ in range(max(20, args.n // 40))]
    for i in range(args.n):
        kind = rng.choices(KINDS, weights)[0]
        while True:
            base = word(rng, syllables=rng.randint(2, 3)).capitalize()
            if base.lower() not in names:
                names.add(base.lower())
                break
        vendor = rng.choice(vendors)
        style = rng.random()
        if style < 0.5:
            desktop_name = "org.%s.%s" % (vendor, base)
        elif style < 0.9:
            desktop_name = base.lower()
        else:
            desktop_name = "%s-%s" % (vendor, base.lower())
        where = rng.random()
        if where < 0.58:
            root, sub = data_dirs[0], ""
        elif where < 0.65:
            root, sub = data_dirs[0], "%s-suite/" % vendor
        elif where < 0.80:
            root, sub = data_dirs[1], ""
        elif where < 0.95:
            root, sub = data_dirs[2], ""
        else:
            root, sub = data_home, ""
        cats = kind[2]
        if kind[0] == "game":
            cats = "Game;%s;" % rng.choice(GAME_CATS)
        langs = rng.sample(LANGS, rng.randint(7, 20))
        if "de" not in langs and rng.random() < 0.7:
            langs[0] = "de"
        app = {
            "kind": kind[0],
            "name": base,
            "tr_name": {lang: word(rng, lang).capitalize() for lang in langs},
            "langs": langs,
            "generic": phrase(rng, None, 2).title() if rng.random() < 0.7 else "",
            "comment": phrase(rng, None, rng.randint(3, 8)).capitalize(),
            "exe": base.lower(),
            "field": rng.choice(["%U", "%F", "%u", "%f", ""]),
            "icon": desktop_name if style < 0.5 else base.lower(),
            "terminal": kind[0] in ("devtool", "system") and rng.random() < 0.3,
            "categories": cats,
            "mimes": pick_types(rng, kind, all_types, by_prefix),
            "nodisplay": rng.random() < 0.04,
            "onlyshowin": rng.random() < 0.02,
            "actions": [("action%d" % a, phrase(rng, None, 2).capitalize()) for a in range(rng.choice([0, 0, 0, 0, 1, 2, 3]))],
            "desktop_name": desktop_name,
            "path": os.path.join(root, "applications", sub, desktop_name + ".desktop"),
            "menu_id": sub.replace("/", "-") + desktop_name + ".desktop",
        }
        apps.append(app)

    if not any("text/plain" in a["mimes"] for a in apps):
        apps[0]["mimes"] = (["text/plain"] + apps[0]["mimes"])[:15]
    for app in apps:
        write(app["path"], desktop_text(rng, app))
        exe = os.path.join(bindir, app["exe"])
        if not os.path.lexists(exe):
            os.symlink("/bin/true", exe)

    # A few user copies that shadow system applications, as left behind by a menu editor.
    system_apps = [a for a in apps if a["path"].startswith(data_dirs[0]) and "-suite/" not in a["path"]]
    overrides = rng.sample(system_apps, max(1, len(apps) // 100))
    for app in overrides:
        shadow = dict(app, name=app["name"] + " " + word(rng).capitalize())
        write(os.path.join(data_home, "applications", app["desktop_name"] + ".desktop"), desktop_text(rng, shadow))
    overridden = {a["menu_id"] for a in overrides}

    # Who handles what, as seen after the user copies (which keep their MIME types).
    handlers = {}
    for app in apps:
        for mime in app["mimes"]:
            handlers.setdefault(mime, []).append(app["menu_id"])

    # System defaults, then the user's own choices and association edits.
    popular = sorted(handlers, key=lambda m: (-len(handlers[m]), m))
    system_defaults = {m: rng.choice(handlers[m]) for m in popular[:25]}
    user_defaults = {m: rng.choice(handlers[m]) for m in popular[:40] if rng.random() < 0.5}
    user_defaults["text/plain"] = rng.choice(handlers["text/plain"])
    write(os.path.join(data_dirs[0], "applications", "mimeapps.list"),
          "[Default Applications]\n" + "".join("%s=%s;\n" % kv for kv in sorted(system_defaults.items())))
    added = {}
    for m in popular[:30]:
        if rng.random() < 0.3:
            added[m] = rng.sample(apps, 2)
    removed = {m: [rng.choice(handlers[m])] for m in popular[5:30] if rng.random() < 0.2}
    text = "[Added Associations]\n"
    text += "".join("%s=%s;\n" % (m, ";".join(a["menu_id"] for a in v)) for m, v in sorted(added.items()))
    text += "\n[Removed Associations]\n"
    text += "".join("%s=%s;\n" % (m, ";".join(v)) for m, v in sorted(removed.items()))
    text += "\n[Default Applications]\n"
    text += "".join("%s=%s;\n" % kv for kv in sorted(user_defaults.items()))
    write(os.path.join(config_home, "mimeapps.list"), text)

    # The applications menu with one sub-menu per main category and a games tree.
    dirdir = os.path.join(data_dirs[0], "desktop-directories")

    def directory(fname, caption, icon):
        lines = ["[Desktop Entry]", "Type=Directory", "Name=" + caption]
        lines += ["Name[%s]=%s" % (lang, word(rng, lang).capitalize()) for lang in LANGS[:12]]
        lines += ["Comment=" + phrase(rng, None, 4).capitalize(), "Icon=" + icon]
        write(os.path.join(dirdir, fname), "\n".join(lines) + "\n")

    directory("bench-main.directory", "Applications", "applications-all")
    menu = ['<!DOCTYPE Menu PUBLIC "-//freedesktop//DTD Menu 1.0//EN"',
            ' "http://www.freedesktop.org/standards/menu-spec/1.0/menu.dtd">',
            "<Menu>", "  <Name>Applications</Name>", "  <Directory>bench-main.directory</Directory>",
            "  <DefaultAppDirs/>", "  <DefaultDirectoryDirs/>", "  <DefaultMergeDirs/>"]
    for name, cat, _ in MENUS:
        fname = "bench-%s.directory" % name.lower()
        directory(fname, name, "applications-" + name.lower())
        menu += ["  <Menu>", "    <Name>%s</Name>" % name, "    <Directory>%s</Directory>" % fname,
                 "    <Include><And><Category>%s</Category><Not><Category>Game</Category></Not></And></Include>" % cat,
                 "  </Menu>"]
    directory("bench-games.directory", "Games", "applications-games")
    menu += ["  <Menu>", "    <Name>Games</Name>", "    <Directory>bench-games.directory</Directory>"]
    for gcat in GAME_CATS:
        fname = "bench-games-%s.directory" % gcat.lower()
        directory(fname, gcat[:-4] + " Games", "applications-" + gcat.lower())
        menu += ["    <Menu>", "      <Name>%s</Name>" % gcat[:-4], "      <Directory>%s</Directory>" % fname,
                 "      <Include><Category>%s</Category></Include>" % gcat, "    </Menu>"]
    menu += ["    <Layout><Merge type=\"menus\"/><Separator/><Merge type=\"files\"/></Layout>", "  </Menu>"]
    directory("bench-other.directory", "Other", "applications-other")
    menu += ["  <Menu>", "    <Name>Other</Name>", "    <Directory>bench-other.directory</Directory>",
             "    <OnlyUnallocated/>", "    <Include><All/></Include>", "  </Menu>",
             "  <Layout><Merge type=\"menus\"/><Separator/><Merge type=\"files\"/></Layout>", "</Menu>"]
    write(os.path.join(config_dir, "menus", "applications.menu"), "\n".join(menu) + "\n")

    # Samples for the lookups: visible top-level applications (desktop name = desktop id
    # without ".desktop"), and storage ids from everywhere, sub-directories included.
    top = [a for a in apps if "-suite/" not in a["path"] and a["menu_id"] not in overridden]
    by_name = sorted(top, key=lambda a: a["desktop_name"])
    sample_names = [a["desktop_name"] for a in rng.sample(by_name, min(100, len(by_name)))]
    sample_ids = [a["menu_id"] for a in rng.sample(sorted(apps, key=lambda a: a["menu_id"]), min(100, len(apps)))]
    # The rare type: the fewest applications once inherited offers count too.
    parents = read_parents(args.mime_dir)

    def offered(mime):
        apps_for = set(handlers.get(mime, []))
        for parent in ancestors(mime, parents):
            apps_for.update(handlers.get(parent, []))
        return len(apps_for)

    candidates = [m for m in sorted(handlers) if m in all_types]
    fewest = min(offered(m) for m in candidates)
    rare = [m for m in candidates if offered(m) == fewest]
    changed = by_name[len(by_name) // 2]

    app_dirs = [os.path.join(d, "applications") for d in data_dirs + [data_home]]
    manifest = {
        "n": args.n,
        "root": out,
        "env": {
            "HOME": home,
            "XDG_DATA_DIRS": ":".join(data_dirs),
            "XDG_DATA_HOME": data_home,
            "XDG_CONFIG_HOME": config_home,
            "XDG_CONFIG_DIRS": config_dir,
            "XDG_CACHE_HOME": cache_home,
            "PATH": bindir + ":/usr/local/bin:/usr/bin:/bin",
        },
        "application_dirs": [d for d in app_dirs if os.path.isdir(d)],
        "source_dirs": [d for d in app_dirs if os.path.isdir(d)] + [dirdir, os.path.join(config_dir, "menus")],
        "source_files": [os.path.join(config_home, "mimeapps.list")],
        "mime_dir": mime_link,
        "sample_desktop_names": sample_names,
        "sample_storage_ids": sample_ids,
        "popular_type": "text/plain",
        "popular_type_listed_by": len(handlers["text/plain"]),
        "rare_type": rare[0],
        "rare_type_listed_by": len(handlers[rare[0]]),
        "rare_type_offered_by": fewest,
        "default_text_plain": user_defaults["text/plain"],
        "changed_file": changed["path"],
        "changed_file_dir": os.path.dirname(changed["path"]),
        "desktop_files": len(apps) + len(overrides),
    }
    with open(os.path.join(out, "manifest.json"), "w", encoding="utf-8") as f:
        json.dump(manifest, f, indent=1)
    # The same questions in a flat form for the in-process programs: "<kind> <value>".
    with open(os.path.join(out, "lookups.txt"), "w", encoding="utf-8") as f:
        f.writelines("desktop-name %s\n" % name for name in sample_names)
        f.writelines("storage-id %s\n" % sid for sid in sample_ids)
        f.write("popular-type %s\nrare-type %s\n" % (manifest["popular_type"], manifest["rare_type"]))
    print("%s: %d applications (%d desktop files), text/plain listed by %d, rare type %s"
          % (out, len(apps), manifest["desktop_files"], manifest["popular_type_listed_by"], rare[0]))


if __name__ == "__main__":
    main()
