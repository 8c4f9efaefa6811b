#!/usr/bin/env bash
# Times cmdall's walk against find on a reproducible tree of about 100 000
# files and reports median ratios and cmdall's peak memory per entry.
# Usage: bench/run.sh [rounds]   (BENCH_DIR: where the tree goes)
set -euo pipefail
unset TZ
cd "$(dirname "$0")/.."
root=$PWD
rounds=${1:-5}
build=$root/build-bench
work=${BENCH_DIR:-/tmp/cmdall-bench}
tree=$work/tree
cmdall=$build/cmdall

if [ ! -x "$cmdall" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$build" -j"$(nproc)" --target cmdall >/dev/null
fi

# 10 x 10 x 10 leaf directories of 100 files each: mixed-case names,
# dotfiles, sparse sizes and one fixed time.
make_tree() {
  rm -rf "$tree"
  local a b c i dir
  for a in 0 1 2 3 4 5 6 7 8 9; do
    for b in 0 1 2 3 4 5 6 7 8 9; do
      for c in 0 1 2 3 4 5 6 7 8 9; do
        dir=$tree/Top$a/mid_$b/Leaf$c
        mkdir -p "$dir"
        for size in 0 10 1000 100000 5000000; do
          local names=()
          for ((i = 0; i < 20; i++)); do
            case $((i % 4)) in
              0) names+=("$dir/File_${size}_$i.c") ;;
              1) names+=("$dir/file_${size}_$i.TXT") ;;
              2) names+=("$dir/.dot_${size}_$i") ;;
              3) names+=("$dir/Mixed${size}x$i.h") ;;
            esac
          done
          truncate -s "$size" "${names[@]}"
        done
      done
    done
  done
  find "$tree" -exec touch -h -d '2020-02-03 04:05:06' {} +
}

if [ ! -f "$work/tree.done" ]; then
  echo "building the tree in $tree ..."
  mkdir -p "$work"
  make_tree
  touch "$work/tree.done"
fi
files=$(find "$tree" -type f | wc -l)
entries=$(find "$tree" -mindepth 1 | wc -l)
name_bytes=$(find "$tree" -mindepth 1 -printf '%f\n' | wc -c)
echo "tree: $files files, $entries entries, $name_bytes bytes of names"

# Nanoseconds one command takes, its output thrown away.
elapsed() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  echo $((end - start))
}

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# compare NAME BAR -- cmdall-command -- find-command
compare() {
  local name=$1 bar=$2
  shift 3
  local ours=() theirs=()
  while [ "$1" != "--" ]; do ours+=("$1"); shift; done
  shift
  theirs=("$@")
  local a=() b=() r
  for ((r = 0; r < rounds; r++)); do
    a+=("$(elapsed "${ours[@]}")")
    b+=("$(elapsed "${theirs[@]}")")
  done
  local ma mb
  ma=$(median "${a[@]}")
  mb=$(median "${b[@]}")
  awk -v n="$name" -v a="$ma" -v b="$mb" -v bar="$bar" 'BEGIN {
    ratio = a / b
    printf "%-28s cmdall %8.1f ms  find %8.1f ms  ratio %.2f (bar %.2f) %s\n", n, a / 1e6, b / 1e6, ratio, bar,
           ratio <= bar ? "ok" : "OVER"
  }'
}

compare "name listing" 1.3 -- "$cmdall" -qq -r -o - "$tree/*" : @%F -- find "$tree" -type f
compare "date/size listing" 0.6 -- "$cmdall" -qq -r -o - "$tree/*" : @%T %mB %r%f \
  -- find "$tree" -type f -printf '%TY-%Tm-%Td %TT %s %P\n'
subset=$tree/Top0/mid_0
compare "one command per file" 1.0 -- "$cmdall" -qq -r "$subset/*.c" : @true %F \
  -- find "$subset" -name '*.c' -exec true {} \;

# Peak memory: the listing with dates and sizes (every entry stat'ed), less
# a run over an empty directory, less the names themselves.
peak_kib() {
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }'
  else
    python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' "$@"
  fi
}
mkdir -p "$work/empty"
full=$(peak_kib "$cmdall" -qq -r -o - "$tree/*" : @%T %mB %r%f)
base=$(peak_kib "$cmdall" -qq -r -o - "$work/empty/*" : @%T %mB %r%f)
awk -v full="$full" -v base="$base" -v names="$name_bytes" -v n="$entries" 'BEGIN {
  per = (full - base) * 1024 / n
  beyond = ((full - base) * 1024 - names) / n
  printf "peak memory: %d KiB (empty run %d KiB): %.0f bytes per entry, %.0f beyond the names (bar 150) %s\n",
         full, base, per, beyond, beyond <= 150 ? "ok" : "OVER"
}'
