#!/usr/bin/env bash
# Whether two builders write the same database for a generated tree: NEW's incremental
# build against its own full build, and NEW's full build against OLD's, after nothing
# changed and after one desktop file was changed, added, removed or only touched, with
# one thread and with two. Only the header's build time may differ. The tree is put back
# as it was at the end.
#
# Usage: bench/identity.sh NEW_BUILDER OLD_BUILDER TREE
#   BUILDER: a moxbuildcadex6 binary; TREE: made by bench/generate_tree.py (its
#   manifest.json names the environment and the file to change).
# Exits 1 when any pair differs.
set -euo pipefail

if [ $# -ne 3 ]; then
    echo "usage: bench/identity.sh NEW_BUILDER OLD_BUILDER TREE" >&2
    exit 2
fi
new=$1
old=$2
tree=$3
manifest=$tree/manifest.json
for tool in "$new" "$old"; do
    [ -x "$tool" ] || { echo "bench/identity.sh: $tool is not an executable" >&2; exit 2; }
done
[ -f "$manifest" ] || { echo "bench/identity.sh: $manifest is missing" >&2; exit 2; }

# The tree's environment, and the file whose changes are tried.
eval "$(python3 - "$manifest" <<'EOF'
import json, shlex, sys
m = json.load(open(sys.argv[1], encoding="utf-8"))
for k, v in m["env"].items():
    print("export %s=%s" % (k, shlex.quote(v)))
print("changed=%s" % shlex.quote(m["changed_file"]))
EOF
)"
export LANG=de_DE.UTF-8
unset XDG_CURRENT_DESKTOP DBUS_SESSION_BUS_ADDRESS

work=$(mktemp -d)
added=$(dirname "$changed")/zz.identity.Added.desktop
cp -p "$changed" "$work/original"
restore() {
    cp -p "$work/original" "$changed"
    rm -f "$added"
    rm -rf "$work"
}
trap restore EXIT

# The database a build just wrote: the newest in the cache directory, so that one left
# there by another tree's environment is never taken.
built() {
    local file
    file=$(ls -t "$XDG_CACHE_HOME"/moxcadex6_* 2>/dev/null | head -n 1)
    [ -n "$file" ] || { echo "bench/identity.sh: no database in $XDG_CACHE_HOME" >&2; exit 1; }
    cp "$file" "$1"
}

# The same bytes but for one run of at most 8 (the build time) in the header.
same() {
    if [ ! -s "$1" ] || [ ! -s "$2" ]; then
        echo "missing"
        return
    fi
    if [ "$(stat -c %s "$1")" != "$(stat -c %s "$2")" ]; then
        echo "sizes differ"
        return
    fi
    # cmp says 1 when the files differ, which is an answer here, not a failure.
    { cmp -l "$1" "$2" || true; } | awk 'NR == 1 { lo = $1 } { hi = $1; n++ }
        END { if (n == 0 || (hi < 1024 && hi - lo < 8)) print "same"; else print n " bytes differ, from " lo " to " hi }'
}

failed=0
for threads in 1 2; do
    export MOXSERVICE_THREADS=$threads
    for kind in nothing changed added removed touched; do
        cp -p "$work/original" "$changed"
        rm -f "$added" "$work/incremental" "$work/full" "$work/old"
        "$new" --noincremental --quiet
        case $kind in
        changed) sed -i 's/^Exec=/Exec=env IDENTITY=1 /' "$changed"; touch -d @1700000000 "$changed" ;;
        added) sed 's/^Name=.*/Name=Added/' "$work/original" > "$added" ;;
        removed) rm "$changed" ;;
        touched) touch -d @1700000001 "$changed" ;;
        esac
        "$new" --quiet
        built "$work/incremental"
        "$new" --noincremental --quiet
        built "$work/full"
        "$old" --noincremental --quiet
        built "$work/old"
        incremental=$(same "$work/incremental" "$work/full")
        against=$(same "$work/full" "$work/old")
        echo "threads $threads, $kind: incremental against full: $incremental; new against old: $against"
        if [ "$incremental" != same ] || [ "$against" != same ]; then
            failed=1
        fi
    done
done
exit $failed
