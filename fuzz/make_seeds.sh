#!/usr/bin/env bash
# Seed corpora for the fuzzers, made from the test fixtures: database files built by the
# rebuild tool over each fixture tree (in several languages and desktops), and the
# fixture's desktop, directory, menu and association files.
#
# Usage: fuzz/make_seeds.sh BUILD_DIR OUT_DIR
#   BUILD_DIR  a build with tools/moxbuildcadex6 (any configure, the fuzz one too)
#   OUT_DIR    receives cadex/, desktopfile/, menu/, mimeapps/ and execline/
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
data=$src/tests/data
build=$(cd "${1:?usage: make_seeds.sh BUILD_DIR OUT_DIR}" && pwd)
out=${2:?usage: make_seeds.sh BUILD_DIR OUT_DIR}
tool=$build/tools/moxbuildcadex6/moxbuildcadex6
if [ ! -x "$tool" ]; then
    cmake --build "$build" --target moxbuildcadex6 >/dev/null
fi
mkdir -p "$out"/cadex "$out"/desktopfile "$out"/menu "$out"/mimeapps "$out"/execline

trap 'rm -rf "$build/fuzz-seed-tree"' EXIT

# An isolated XDG root laid out like the tests' one, filled from fixture NAME.
make_tree() {
    local name=$1 root=$2
    rm -rf "$root"
    mkdir -p "$root"/{home,data-home,data-dirs/1,data-dirs/2,config-home,config-dirs/1,cache-home,runtime}
    chmod 700 "$root"/runtime
    case $name in
    e2e | interop | menu/distro)
        cp -r "$data/$name"/. "$root"/
        ;;
    mime)
        cp -r "$data"/mime/mime "$data"/mime/applications "$root"/data-dirs/1/
        cp -r "$data"/mime/config-home/. "$root"/config-home/
        cp -r "$data"/mime/config-system/. "$root"/config-dirs/1/
        ;;
    services)
        cp -r "$data"/services/applications "$data"/services/mime "$root"/data-dirs/1/
        ;;
    cache)
        cp -r "$data"/cache/applications "$root"/data-dirs/1/
        ;;
    moxapps)
        cp -r "$data"/moxapps/config/. "$root"/config-home/
        cp -r "$data"/moxapps/data/. "$root"/data-dirs/1/
        ;;
    esac
    chmod -R u+w "$root"
}

# Builds the database of fixture NAME into cadex/SEED; extra VAR=value pairs follow.
# The tree lies where fuzz_cadex looks for it (MOX_FUZZ_SEED_ROOT): a header's stamps
# name paths of the directories it was built from, and a reader takes stamps outside its
# own data and configuration directories for damage.
build_db() {
    local name=$1 seed=$2
    shift 2
    local root=$build/fuzz-seed-tree
    make_tree "$name" "$root"
    env -i PATH="$PATH" HOME="$root/home" LANG=C \
        XDG_DATA_HOME="$root/data-home" XDG_DATA_DIRS="$root/data-dirs/1:$root/data-dirs/2" \
        XDG_CONFIG_HOME="$root/config-home" XDG_CONFIG_DIRS="$root/config-dirs/1" \
        XDG_CACHE_HOME="$root/cache-home" XDG_RUNTIME_DIR="$root/runtime" \
        MOXCADEX="$out/cadex/$seed" ASAN_OPTIONS=detect_leaks=0 QT_LOGGING_RULES='*=false' \
        "$@" "$tool" --noincremental --quiet
}

for name in e2e interop menu/distro mime services cache moxapps; do
    build_db "$name" "${name//\//-}.db"
done
build_db e2e e2e-de.db LANG=de_DE.UTF-8
build_db mime mime-testdesk.db XDG_CURRENT_DESKTOP=TestDesk
build_db menu/distro distro-desktop.db XDG_CURRENT_DESKTOP=Example XDG_MENU_PREFIX=
# The smallest database: an empty tree.
build_db empty empty.db

# Fixture files, one seed each, named after their path below tests/data.
copy_seeds() {
    local dest=$1
    shift
    find "$data" -type f \( "$@" \) -print0 | while IFS= read -r -d '' file; do
        local rel=${file#"$data"/}
        cp "$file" "$dest/${rel//\//_}"
    done
}
copy_seeds "$out"/desktopfile -name '*.desktop' -o -name '*.directory' -o -name '*mimeapps.list' -o -name '*rc'
copy_seeds "$out"/menu -name '*.menu'
copy_seeds "$out"/mimeapps -name '*mimeapps.list'

# Several files in one input, as the menu and association fuzzers split them.
{
    cat "$data"/menu/distro/config-dirs/1/menus/applications.menu
    printf '\n<!--mox-fuzz-next-file-->\n'
    cat "$data"/menu/distro/config-dirs/1/menus/applications-merged/office-extras.menu
    printf '\n<!--mox-fuzz-next-file-->\n'
    cat "$data"/menu/distro/data-dirs/1/desktop-directories/Office.directory
} >"$out"/menu/combined-distro
{
    cat "$data"/mime/config-home/mimeapps.list
    printf '\n#mox-fuzz-next-file\n'
    cat "$data"/mime/config-home/testdesk-mimeapps.list
    printf '\n#mox-fuzz-next-file\n'
    cat "$data"/mime/config-system/mimeapps.list
} >"$out"/mimeapps/combined-mime

# Every Exec line of the fixtures, with a file, a name with a space and a URL to take.
n=0
grep -rh '^Exec=' "$data" --include='*.desktop' | sort -u | while IFS= read -r exec; do
    n=$((n + 1))
    printf '%s\n/tmp/a.txt\n/tmp/b c.txt\nhttps://example.org/p?q=1\n' "${exec#Exec=}" >"$out/execline/exec-$n"
done
printf 'app "a b" "c\\\\d" --file=%%f %%i %%c %%k %%%%\n/tmp/a.txt\nfile://localhost/tmp/b\n' >"$out"/execline/quoting

for dir in cadex desktopfile menu mimeapps execline; do
    echo "$dir: $(find "$out/$dir" -type f | wc -l) seeds"
done
