#!/usr/bin/env bash
# Measures cmdall against find and the floors of ../shared/bench on generated
# trees (make_tree.sh, seed 1994): 1 000 000 files, and 100 000 for the
# per-file cost at two sizes and the per-command cost, with 10 000 for the
# commands run at once on a small tree as well; the names listing in a
# UTF-8 locale also over a copy of the largest tree whose names are all
# non-ASCII (nonascii_tree.sh). Every job is run
# interleaved with its peers and floors (ilbench.py), warm cache, medians.
#
# Usage: bench/run.sh [--quick] [rounds]
#   --quick   the 100 000-file tree only (no 1M figures, no flatness check)
# Environment: BENCH_DIR  where the trees, floors and results go
#                         (default /tmp/cmdall-bench; never inside the repo)
#              SHARED     the shared bench folder (default ../shared/bench)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
quick=false
if [ "${1:-}" = "--quick" ]; then
  quick=true
  shift
fi
rounds=${1:-7}
shared=${SHARED:-$root/../shared/bench}
[ -d "$shared" ] || { echo "bench: the floors are not in $shared (set SHARED to their folder)" >&2; exit 1; }
work=${BENCH_DIR:-/tmp/cmdall-bench}
build=$root/build-bench
bin=$work/bin
cmdall=$build/cmdall
mkdir -p "$work" "$bin" "$work/empty"

# A release build of cmdall, and the floors built here (never committed).
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j6 --target cmdall >/dev/null
for floor in walk walk2 spawn pspawn; do
  if [ ! -x "$bin/$floor" ] || [ "$shared/$floor.c" -nt "$bin/$floor" ]; then
    cc -O2 -o "$bin/$floor" "$shared/$floor.c" -lpthread
  fi
done

# Trees may be symlinks to trees made elsewhere: find is given the real path.
tree_of() { readlink -f "$work/tree$1"; }
make_tree() {
  local n=$1 dir
  dir=$(tree_of "$n")
  if [ ! -f "$work/tree$n.done" ]; then
    echo "making a tree of $n files in $dir (1M: about 40 s) ..." >&2
    rm -rf "$dir"
    sh "$shared/make_tree.sh" "$n" "$dir" 1994 >&2
    touch "$work/tree$n.done"
  fi
}
sizes=(100000)
$quick || sizes=(1000000 100000)
for n in "${sizes[@]}"; do make_tree "$n"; done
# The commands run at once are measured on a small tree too.
make_tree 10000
# The largest tree again with names that are all non-ASCII (nonascii_tree.sh),
# for the cost of other scripts' letters in a UTF-8 locale.
nonascii=$work/tree${sizes[0]}-nonascii
if [ ! -f "$nonascii.done" ]; then
  echo "making a copy of tree${sizes[0]} with non-ASCII names in $nonascii ..." >&2
  rm -rf "$nonascii"
  sh "$root/bench/nonascii_tree.sh" "$(tree_of "${sizes[0]}")" "$nonascii" >&2
  touch "$nonascii.done"
fi

spec=$work/spec.tsv
: >"$spec"
# row GROUP LABEL KIND COUNT BASE VS COMMAND  (rows named in VS come first:
# the runner states a ratio only against a row above it)
row() { printf '%s\t%s\t%s\t%s\t%s\t%s\t-\t%s\n' "$@" >>"$spec"; }

for n in "${sizes[@]}"; do
  t=$(tree_of "$n")
  files=$(find "$t" -type f | wc -l)
  g=names-$n
  # The start of the program, for its cost per file at each size.
  row "$g" cmdall-empty wall 1 - - "$cmdall -qq -r -o - '$work/empty/*' : @%F"
  row "$g" find wall "$files" - - "find $t -type f"
  row "$g" lsort wall "$files" - find "$bin/walk2 lsort $t"
  row "$g" cmdall wall "$files" cmdall-empty find,lsort "$cmdall -qq -r -o - '$t/*' : @%F"
  # On one thread, for the cost per file at each size: the start of the
  # reader threads weighs on the smaller tree only.
  row "$g" cmdall-j1 wall "$files" cmdall-empty find,lsort "$cmdall -qq -j1 -r -o - '$t/*' : @%F"
  g=datesize-$n
  row "$g" walk-stat wall "$files" - - "$bin/walk stat $t"
  row "$g" lsortstat wall "$files" - walk-stat "$bin/walk2 lsortstat $t"
  row "$g" find-utc wall "$files" - - "TZ=UTC find $t -type f -printf '%TY-%Tm-%Td %TT %s %P\n'"
  row "$g" find-tz-unset wall "$files" - - "env -u TZ find $t -type f -printf '%TY-%Tm-%Td %TT %s %P\n'"
  row "$g" cmdall wall "$files" - walk-stat,lsortstat,find-utc,find-tz-unset \
    "env -u TZ $cmdall -qq -r -o - '$t/*' : @%T %mB %r%f"
done

# The names listing in a UTF-8 locale over the same shape with ASCII and with
# non-ASCII names: the letters of every script fold in the sort.
t=$(tree_of "${sizes[0]}")
files=$(find "$t" -type f | wc -l)
g=names-utf8
row "$g" cmdall-empty wall 1 - - "LC_ALL=C.UTF-8 $cmdall -qq -r -o - '$work/empty/*' : @%F"
row "$g" ascii wall "$files" cmdall-empty - "LC_ALL=C.UTF-8 $cmdall -qq -r -o - '$t/*' : @%F"
row "$g" nonascii wall "$files" cmdall-empty ascii "LC_ALL=C.UTF-8 $cmdall -qq -r -o - '$nonascii/*' : @%F"

# One command per *.c file of the 100 000-file tree; each cost per command is
# the run less the same walk that only lists the files.
t=$(tree_of 100000)
commands=$("$cmdall" -qq -r -o - "$t/*.c" : @%F | wc -l)
g=spawn
row "$g" vfork report "$commands" - - "$bin/spawn vfork $commands -- /usr/bin/true x"
row "$g" posix_spawn report "$commands" - vfork "$bin/spawn posix_spawn $commands -- /usr/bin/true x"
row "$g" find-list wall "$commands" - - "find $t -type f -iname '*.c'"
row "$g" find-exec wall "$commands" find-list vfork "find $t -type f -iname '*.c' -exec /usr/bin/true {} ';'"
row "$g" cmdall-list wall "$commands" - - "$cmdall -qq -r -o - '$t/*.c' : @%F"
row "$g" cmdall wall "$commands" cmdall-list vfork,posix_spawn,find-exec "$cmdall -qq -r '$t/*.c' : @/usr/bin/true %F"

# Batches (-b) of the same *.c files against find -exec {} + and xargs; the
# cost per target beyond the listing walk, against one command per target.
g=batch
row "$g" find-plus wall "$commands" - - "find $t -type f -iname '*.c' -exec /usr/bin/true {} +"
row "$g" xargs wall "$commands" - - "find $t -type f -iname '*.c' -print0 | xargs -0 /usr/bin/true"
row "$g" xargs-n500-P15 wall "$commands" - - "find $t -type f -iname '*.c' -print0 | xargs -0 -n500 -P15 /usr/bin/true"
row "$g" cmdall-list wall "$commands" - - "$cmdall -qq -r -o - '$t/*.c' : @%F"
row "$g" cmdall-b wall "$commands" cmdall-list find-plus,xargs "$cmdall -qq -r -b '$t/*.c' : @/usr/bin/true %F"
row "$g" cmdall-b500-j15 wall "$commands" cmdall-list xargs-n500-P15 \
  "$cmdall -qq -r -b500 -j15 '$t/*.c' : @/usr/bin/true %F"

# Commands on 15 cores: one per *.c file at -j15, against fd's -x (the same
# files) and the parallel start floor (posix_spawn from 15 threads), and -j1;
# on the 10 000- and the 100 000-file tree.
for n in 10000 100000; do
  t=$(tree_of $n)
  count=$("$cmdall" -qq -r -o - "$t/*.c" : @%F | wc -l)
  g=parallel-commands-$n
  row "$g" fd-x wall "$count" - - "cd $t && fdfind -uu -t f -e c -x true"
  row "$g" pspawn report "$count" - - "$bin/pspawn 15 $count -- /usr/bin/true x"
  row "$g" cmdall-j1 wall "$count" - - "$cmdall -qq -r '$t/*.c' : @true %F"
  row "$g" cmdall-j15 wall "$count" - fd-x,pspawn,cmdall-j1 "$cmdall -qq -j15 -r '$t/*.c' : @true %F"
done

# Listings read on threads: -j15 against the parallel getdents floor, and
# the default (up to four readers) against find and -j1; on the largest
# tree and on /usr (few entries per directory).
big_tree=$(tree_of "${sizes[0]}")
for where in big usr; do
  if [ "$where" = big ]; then d=$big_tree; else d=/usr; fi
  g=readers-$where
  row "$g" walk-par wall 0 - - "$bin/walk par $d 15"
  row "$g" find wall 0 - - "find $d -type f"
  row "$g" j1 wall 0 - - "$cmdall -qq -j1 -r -o - '$d/*' : @%F"
  row "$g" default wall 0 - find,j1 "$cmdall -qq -r -o - '$d/*' : @%F"
  row "$g" j15 wall 0 - walk-par,j1 "$cmdall -qq -j15 -r -o - '$d/*' : @%F"
done

results=$work/results.txt
python3 "$shared/ilbench.py" --rounds "$rounds" --time-v --json "$work/results.json" "$spec" | tee "$results"

# Peak memory of the run-mode snapshot: the whole tree read, nothing passes
# (every file is smaller than 100G),
# nothing runs. Less a run over an empty directory, less the names.
peak_kib() { /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -1; }
snapshot_tree=$(tree_of "${sizes[0]}")
mkdir -p "$work/empty"
entries=$(find "$snapshot_tree" -mindepth 1 | wc -l)
name_bytes=$(find "$snapshot_tree" -mindepth 1 -printf '%f\n' | wc -c)
full=$(peak_kib "$cmdall" -qq -r "$snapshot_tree/*" +B 100G : @true)
base=$(peak_kib "$cmdall" -qq -r "$work/empty/*" +B 100G : @true)
names_peak=$(peak_kib "$cmdall" -qq -r -o - "$snapshot_tree/*" : @%F)
names_peak_j1=$(peak_kib "$cmdall" -qq -j1 -r -o - "$snapshot_tree/*" : @%F)
# The default listing is the bytes of -j1, on the largest tree and on /usr.
same=0
for d in "$snapshot_tree" /usr; do
  cmp -s <("$cmdall" -qq -r -o - "$d/*" : @%F 2>&1) <("$cmdall" -qq -j1 -r -o - "$d/*" : @%F 2>&1) || same=1
done
# Batches over the whole tree: one batch at a time is held.
batch_peak=$(peak_kib "$cmdall" -qq -r -b "$snapshot_tree/*" : @/usr/bin/true %F)

python3 - "$work/results.json" "$quick" "$full" "$base" "$entries" "$name_bytes" "$names_peak" "$batch_peak" "$names_peak_j1" "$same" <<'PY'
import json, sys
rows = json.load(open(sys.argv[1]))
quick = sys.argv[2] == "true"
full, base, entries, name_bytes, names_peak, batch_peak, names_peak_j1, same = (int(x) for x in sys.argv[3:])
by = {(r["group"], r["label"]): r for r in rows}
big = "100000" if quick else "1000000"
def ratio(group, a, b):
    return by[(group, a)]["median"] / by[(group, b)]["median"]
def per(group, label):
    return by[(group, label)]["per_item_us"]
checks = []
def check(name, value, bar, unit="x", note=""):
    checks.append((name, value, bar, unit, note))
check(f"names / find -type f ({big})", ratio("names-" + big, "cmdall", "find"), 0.90)
check(f"names peak RSS MiB, up to four readers ({big})", names_peak / 1024, 16.0, " MiB")
check(f"names peak RSS MiB, -j1 ({big})", names_peak_j1 / 1024, 8.0, " MiB")
check(f"default listing / find -type f ({big})", ratio("readers-big", "default", "find"), 0.40)
check("default listing / -j1 (/usr)", ratio("readers-usr", "default", "j1"), 1.02)
check(f"-j15 names / walk par 15 ({big})", ratio("readers-big", "j15", "walk-par"), 1.5)
check("-j15 names / -j1 (/usr)", ratio("readers-usr", "j15", "j1"), 0.6)
check("default listing differs from -j1 (0: the same bytes)", same, 0, "")
for n in ("10000", "100000"):
    g = "parallel-commands-" + n
    check(f"-j15 per command / fd -x ({n})", ratio(g, "cmdall-j15", "fd-x"), 1.0)
    check(f"-j15 per command / parallel start floor ({n})", ratio(g, "cmdall-j15", "pspawn"), 1.25)
    check(f"-j15 / -j1 per command, at most 1/8 ({n})", ratio(g, "cmdall-j15", "cmdall-j1"), 0.125)
check(f"date/size / walk stat ({big})", ratio("datesize-" + big, "cmdall", "walk-stat"), 1.15)
check("non-ASCII / ASCII names per file (UTF-8 locale)", per("names-utf8", "nonascii") / per("names-utf8", "ascii"), 1.15)
check("per command / vfork floor", per("spawn", "cmdall") / per("spawn", "vfork"), 1.03)
check("-b / find -exec {} +", ratio("batch", "cmdall-b", "find-plus"), 1.0)
check("-b / xargs -0", ratio("batch", "cmdall-b", "xargs"), 1.0)
check("-b500 -j15 / xargs -0 -n500 -P15", ratio("batch", "cmdall-b500-j15", "xargs-n500-P15"), 1.0)
check("per target with -b / without", per("batch", "cmdall-b") / per("spawn", "cmdall"), 0.02)
check(f"-b peak RSS MiB ({big})", batch_peak / 1024, 48.0, " MiB")
beyond = ((full - base) * 1024 - name_bytes) / entries
check(f"snapshot bytes per entry beyond the names ({big})", beyond, 32.0, " B")
if not quick:
    # Cost per file beyond the program's start, at 1M against 100k, on one
    # thread: within 5 %.
    flat = per("names-1000000", "cmdall-j1") / per("names-100000", "cmdall-j1")
    check("names cost per file, -j1, |1M / 100k - 1|", abs(flat - 1), 0.05, "", f"  (1M / 100k = {flat:.2f})")
print("\n== bars")
for name, value, bar, unit, note in checks:
    state = "ok" if value <= bar else "OVER"
    print(f"{name:<52} {value:8.2f}{unit}  (bar {bar:.2f}{unit})  {state}{note}")
print(f"\nsnapshot: peak {full} KiB, empty run {base} KiB, {entries} entries, {name_bytes} bytes of names")
PY
