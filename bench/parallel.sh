#!/usr/bin/env bash
# One `true` per *.c file, on the 10k and 100k trees of make_tree.sh: cmdall
# at -j = cores against xargs -P<cores> fed by find -print0, and at -j1
# against find -exec and the vfork+exec floor, all interleaved by ilbench.py.
# Costs are per command, each over its own file count (cmdall matches *.c
# without regard to letter case, find -name with it).
# Usage: bench/parallel.sh [rounds]   (BENCH_DIR: where the trees go)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
shared=$root/../shared/bench
rounds=${1:-5}
build=$root/build-bench
work=${BENCH_DIR:-/tmp/cmdall-bench-parallel}
cores=$(nproc)
cmdall=$build/cmdall

if [ ! -x "$cmdall" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$build" -j"$cores" --target cmdall >/dev/null
fi
mkdir -p "$work"
[ -x "$work/spawn" ] || cc -O2 -o "$work/spawn" "$shared/spawn.c"
true_path=$(type -P true)

spec=$work/parallel.tsv
: >"$spec"
for size in 10000 100000; do
  tree=$work/tree$size
  [ -d "$tree" ] || sh "$shared/make_tree.sh" "$size" "$tree" >/dev/null
  own=$(find "$tree" -type f -iname '*.c' | wc -l)
  peer=$(find "$tree" -type f -name '*.c' | wc -l)
  g=t$size
  # The peers first: a row's ratios read the rows above it.
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' \
    "$g" xargs-P wall "$peer" - - "$tree" "find . -type f -name '*.c' -print0 | xargs -0 -P$cores -n1 true" \
    "$g" find-exec wall "$peer" - - "$tree" "find . -type f -name '*.c' -exec true {} \\;" \
    "$g" vfork report "$own" - - "$tree" "$work/spawn vfork $own -- $true_path" \
    "$g" cmdall-j wall "$own" - xargs-P "$tree" "$cmdall -qq -r -j$cores '*.c' : @true" \
    "$g" cmdall-j1 wall "$own" - find-exec,vfork "$tree" "$cmdall -qq -r '*.c' : @true" >>"$spec"
done
python3 "$shared/ilbench.py" --rounds "$rounds" "$spec"
