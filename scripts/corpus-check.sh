#!/usr/bin/env bash
# Compares this library's answers with GLib's on the files of real distribution
# packages: downloads them (apt-get download, no installation), unpacks them into an XDG
# tree, runs update-mime-database and update-desktop-database on it as the packages'
# triggers would, builds the database, and compares
#   - the ids of the registered applications with GLib's (g_app_info_get_all), and
#   - for every type the distribution's gnome-mimeapps.list names, the default
#     application and the set of applications with `gio mime TYPE`.
# It downloads about 400 MB, so it is not part of the test suite; the files stay in the
# work directory and are never committed.
#
# Usage: scripts/corpus-check.sh [WORK_DIR]    (default: a new /tmp/moxcorpus-XXXXXX)
# Environment: CORPUS_BUILD (build directory with the tools, default build-release,
#              configured and built when missing), CORPUS_KEEP=1 keeps a new work directory.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

# Desktop applications of several desktops, three desktops' menus and a distribution's
# default associations.
PACKAGES=(
    # menus, directory files, defaults, the MIME database
    gnome-menus mate-menus libgarcon-common lxmenu-data gnome-session-common desktop-base shared-mime-info
    # file managers
    nautilus thunar pcmanfm caja nemo doublecmd-gtk doublecmd-common xfe
    # editors
    gedit mousepad pluma geany featherpad vim-gtk3 vim-gui-common emacs-gtk gnome-text-editor meld ghex
    # viewers
    evince atril eog ristretto gthumb shotwell zathura mupdf qpdfview feh geeqie viewnior gimp lximage-qt
    gnome-font-viewer yelp
    # players
    vlc mpv celluloid totem parole rhythmbox audacious quodlibet smplayer audacity brasero cheese pavucontrol
    # office
    libreoffice-writer libreoffice-calc libreoffice-impress libreoffice-draw libreoffice-math abiword gnumeric
    # internet
    firefox-esr chromium thunderbird epiphany-browser claws-mail evolution transmission-gtk filezilla remmina
    # terminals and tools
    gnome-terminal xfce4-terminal mate-terminal lxterminal xterm file-roller engrampa xarchiver
    gnome-calculator galculator mate-calc gnome-disk-utility gparted inkscape simple-scan baobab gucharmap
    seahorse gnome-system-monitor
)

bash scripts/deps.sh "${BUILD_PACKAGES[@]}" python3 pkg-config libglib2.0-dev libglib2.0-bin \
    desktop-file-utils shared-mime-info

build=${CORPUS_BUILD:-build-release}
if [ ! -x "$build/tools/moxapps/moxapps" ] || [ ! -x "$build/tools/moxbuildcadex6/moxbuildcadex6" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$build" -j "$JOBS" --target moxapps moxbuildcadex6 >/dev/null
fi
build=$(cd "$build" && pwd)

if [ $# -ge 1 ]; then
    work=$(mkdir -p "$1" && cd "$1" && pwd)
else
    work=$(mktemp -d /tmp/moxcorpus-XXXXXX)
    if [ "${CORPUS_KEEP:-0}" != 1 ]; then
        trap 'rm -rf "$work"' EXIT
    fi
fi
mkdir -p "$work/debs"
(
    cd "$work/debs"
    for package in "${PACKAGES[@]}"; do
        if ! compgen -G "${package}_*.deb" >/dev/null; then
            apt-get download "$package" >/dev/null 2>"$work/apt-$package.log" ||
                echo "corpus-check: could not download $package (see $work/apt-$package.log)" >&2
        fi
    done
)
tree="$work/tree"
rm -rf "$tree" "$work/home"
mkdir -p "$tree" "$work/home"
for deb in "$work"/debs/*.deb; do
    dpkg-deb -x "$deb" "$tree"
done
update-mime-database "$tree/usr/share/mime" >/dev/null 2>&1

# GLib leaves out an application whose Exec or TryExec program is not installed. The
# packages are unpacked, not installed: an absolute program path is moved into the tree
# (or to a stand-in), and a program that no package of the corpus brings gets a
# stand-in on the path, so that both registries see what an installed system shows.
stubs="$work/stubs"
mkdir -p "$stubs"
python3 - "$tree" "$stubs" <<'PY'
import glob, os, shlex, shutil, sys

tree, stubs = sys.argv[1:3]
path = os.pathsep.join([stubs, tree + "/usr/bin", tree + "/usr/games", tree + "/bin", "/usr/bin", "/bin"])


def stand_in(name):
    stub = os.path.join(stubs, os.path.basename(name))
    if not os.path.exists(stub):
        with open(stub, "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(stub, 0o755)
    return stub


for desktop in glob.glob(tree + "/usr/share/applications/**/*.desktop", recursive=True):
    if os.path.islink(desktop):
        continue
    with open(desktop, encoding="utf-8", errors="surrogateescape") as f:
        lines = f.read().split("\n")
    changed = False
    for i, line in enumerate(lines):
        key = line.split("=", 1)[0]
        if key not in ("Exec", "TryExec") or "=" not in line:
            continue
        value = line.split("=", 1)[1].strip()
        try:
            program = shlex.split(value)[0] if key == "Exec" else value
        except (ValueError, IndexError):
            continue
        if os.path.isabs(program):
            if not os.access(program, os.X_OK):
                moved = tree + program if os.access(tree + program, os.X_OK) else stand_in(program)
                lines[i] = key + "=" + value.replace(program, moved, 1)
                changed = True
        elif not shutil.which(program, path=path):
            stand_in(program)
    if changed:
        with open(desktop, "w", encoding="utf-8", errors="surrogateescape") as f:
            f.write("\n".join(lines))
PY
update-desktop-database -q "$tree/usr/share/applications" 2>/dev/null || true

# GLib's view of the registered applications, from a program of its own.
cat >"$work/glib-apps.c" <<'C'
#include <gio/gio.h>
#include <stdio.h>
int main(void)
{
    GList *apps = g_app_info_get_all();
    for (GList *l = apps; l; l = l->next) {
        printf("%s\n", g_app_info_get_id(G_APP_INFO(l->data)));
    }
    g_list_free_full(apps, g_object_unref);
    return 0;
}
C
cc -o "$work/glib-apps" "$work/glib-apps.c" $(pkg-config --cflags --libs gio-2.0)

# Only the tree: no session bus, the distribution's desktop, its programs on the path.
export HOME="$work/home"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
export XDG_DATA_DIRS="$tree/usr/share" XDG_CONFIG_DIRS="$tree/etc/xdg"
export XDG_CURRENT_DESKTOP=GNOME XDG_MENU_PREFIX=gnome-
export PATH="$stubs:$tree/usr/bin:$tree/usr/games:$tree/bin:/usr/bin:/bin"
export LANG=C.UTF-8 LC_ALL=C.UTF-8
unset DBUS_SESSION_BUS_ADDRESS MOXCADEX XDG_RUNTIME_DIR
export GIO_USE_VFS=local

"$build/tools/moxbuildcadex6/moxbuildcadex6" --noincremental --quiet
echo "corpus-check: ${#PACKAGES[@]} packages, $(find "$tree/usr/share/applications" -name '*.desktop' | wc -l) desktop files in $tree" >&2

exec python3 - "$build" "$work" "$tree" <<'PY'
import json, re, subprocess, sys

build, work, tree = sys.argv[1:4]
moxapps = build + "/tools/moxapps/moxapps"


def run(argv):
    return subprocess.run(argv, capture_output=True, text=True).stdout


def ours(*args):
    return json.loads(run([moxapps, "--json"] + list(args)))


def gio_mime(mime_type):
    """The default, the registered and the recommended applications that gio names."""
    out = run(["gio", "mime", mime_type]).splitlines()
    default = None
    if out and out[0].startswith("Default application"):
        default = out[0].rsplit(": ", 1)[1].strip()
    lists = {"Registered": set(), "Recommended": set()}
    section = None
    for line in out[1:]:
        if not line.startswith("\t"):
            section = line.split()[0] if line.strip() else None
        elif section in lists:
            lists[section].add(line.strip())
    return default, lists["Registered"], lists["Recommended"]


glib_ids = set(run([work + "/glib-apps"]).split())
listed = ours("list", "--all")["applications"]
our_ids = {a["storageId"] for a in listed if a.get("application", True)}
print("Registered applications: ours %d, GLib %d, in both %d" % (len(our_ids), len(glib_ids), len(our_ids & glib_ids)))
for label, ids in (("only ours", our_ids - glib_ids), ("only GLib's", glib_ids - our_ids)):
    for storage_id in sorted(ids):
        print("  %s: %s" % (label, storage_id))

defaults = []
named = {}
section = None
with open(tree + "/usr/share/applications/gnome-mimeapps.list", encoding="utf-8") as f:
    for line in f:
        line = line.strip()
        if line.startswith("["):
            section = line
        elif section == "[Default Applications]" and "=" in line and not line.startswith("#"):
            key, value = (part.strip() for part in line.split("=", 1))
            if key not in defaults:
                defaults.append(key)
                named[key] = [v for v in value.split(";") if v]

canonical = {}


def canonical_name(mime_type):
    if mime_type not in canonical:
        canonical[mime_type] = ours("mime", mime_type).get("mimeType")
    return canonical[mime_type]


shown = {}


def shown_here(storage_id):
    """Whether the application is shown in this desktop (OnlyShowIn, NotShowIn)."""
    if storage_id not in shown:
        application = ours("show", storage_id).get("application") or {}
        shown[storage_id] = (application.get("visibility") or {}).get("showInCurrentDesktop", True)
    return shown[storage_id]


def lists_in_other_case(storage_id, mime_type):
    """The application lists the type spelt otherwise than the MIME database spells it."""
    application = ours("show", storage_id).get("application") or {}
    try:
        with open(application.get("entryPath", ""), encoding="utf-8", errors="replace") as f:
            lines = [line for line in f if line.startswith("MimeType=")]
    except OSError:
        return False
    listed = lines[0].strip().split("=", 1)[1].split(";") if lines else []
    return mime_type not in listed and mime_type.lower() in (name.lower() for name in listed)


def alias_tie(mime_type):
    """The file names the type and an alias of it (or two aliases) with different defaults."""
    name = canonical_name(mime_type)
    firsts = {named[key][0] for key in defaults if named.get(key) and canonical_name(key) == name}
    return len(firsts) > 1


counts = {"default": [0, 0], "own": [0, 0], "all": [0, 0]}  # agree, documented
other = []
documented = []
for mime_type in defaults:
    gio_default, gio_registered, gio_recommended = gio_mime(mime_type)
    answer = ours("default", mime_type)
    our_default = (answer.get("application") or {}).get("storageId")
    offered = ours("mime", mime_type)["applications"]
    our_all = {a["storageId"] for a in offered}
    # Level 0: the applications that list the type or that an association file adds;
    # GLib recommends those that list it or are added, and a default names one more.
    our_own = {a["storageId"] for a in offered if a["inheritanceLevel"] == 0}
    gio_own = gio_recommended | (set(named.get(mime_type, [])) & glib_ids)
    # GLib adds the applications of declared parents; this library also the implicit
    # parents' (text/plain, application/octet-stream), so only what it lacks counts.
    missing = gio_registered - our_all

    def judge(kind, same, text, reason):
        if same:
            counts[kind][0] += 1
        elif reason:
            counts[kind][1] += 1
            documented.append("  %s (%s)" % (text, reason))
        else:
            other.append("  " + text)

    other_desktops = "shown only in other desktops"
    differing = (our_own ^ gio_own) | missing
    judge("default", our_default == gio_default,
          "default of %s: ours %s, gio %s" % (mime_type, our_default, gio_default),
          "a type and its alias with different defaults in one file" if alias_tie(mime_type) else
          other_desktops if gio_default and not shown_here(gio_default) else None)
    judge("own", our_own == gio_own,
          "own applications of %s: only ours %s, only gio %s" % (mime_type, sorted(our_own - gio_own), sorted(gio_own - our_own)),
          other_desktops if all(not shown_here(a) for a in gio_own - our_own) and not (our_own - gio_own) else
          "type names in any case" if not (gio_own - our_own)
          and all(lists_in_other_case(a, canonical_name(mime_type)) for a in our_own - gio_own) else None)
    judge("all", not missing, "not offered for %s: %s" % (mime_type, sorted(missing)),
          other_desktops if all(not shown_here(a) for a in missing) else None)

print("Distribution defaults: %d types in gnome-mimeapps.list" % len(defaults))
for kind, label in (("default", "the same default"), ("own", "the same own applications"),
                    ("all", "every application GLib offers offered")):
    agree, known = counts[kind]
    print("  %-40s %3d, documented differences %3d, other %3d" % (label + ":", agree, known, len(defaults) - agree - known))
if documented:
    print("Documented differences (README.md, Compatibility):")
    print("\n".join(documented))
if other:
    print("Other differences:")
    print("\n".join(other))
# The check fails on another set of applications or an undocumented default.
sys.exit(1 if our_ids != glib_ids or any(line.lstrip().startswith("default of") for line in other) else 0)
PY
