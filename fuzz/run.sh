#!/usr/bin/env bash
# Builds the fuzz harnesses with clang (build-fuzz), replays each seed corpus,
# then fuzzes each harness from a fixed seed for a fixed number of runs, so
# that a run is repeatable; any finding fails. Then builds the matcher with its
# planted fault (build-fuzz-plant) and fails unless the matcher harness, from
# an empty corpus and the same seed and runs, finds it.
#
# Everything it writes stays in the two build directories.
set -euo pipefail
cd "$(dirname "$0")/.."

export TZ=UTC LC_ALL=C

jobs=$(nproc)
[ "$jobs" -gt 6 ] && jobs=6

# name  max_len  runs (each about 20 s on one core here)
harnesses=(
  "match_name 200 700000"
  "split_args 256 800000"
  "date_time 64 2000000"
  "expand_macros 512 1000000"
  "option_parser 512 1000000"
  "list_file 4096 1000000"
  "names_as_data 300 400000"
)

configure() {  # build-dir [extra cmake arguments]
  local dir=$1
  shift
  mkdir -p "$dir"
  cmake -S . -B "$dir" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMDALL_FUZZ=ON -DBUILD_TESTING=OFF "$@" >"$dir/configure.log" 2>&1 ||
    { cat "$dir/configure.log"; return 1; }
}

configure build-fuzz -DCMDALL_FUZZ_PLANT=OFF
cmake --build build-fuzz -j"$jobs"
configure build-fuzz-plant -DCMDALL_FUZZ_PLANT=ON
cmake --build build-fuzz-plant -j"$jobs" --target match_name_fuzz

# A fixed seed is not enough for the same runs every time: the comparisons
# the fuzzer learns from also see addresses, so address randomisation is
# turned off where the system allows it, and the corpus is never re-read.
fixed_layout=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  fixed_layout=(setarch "$(uname -m)" -R)
fi

# Fuzzes one harness: new inputs go to a scratch corpus, never into fuzz/corpus.
fuzz() {  # build-dir name max_len runs out-dir [seed corpus]
  local bin=$1/fuzz/$2_fuzz max_len=$3 runs=$4 out=$5
  local dict=()
  [ -f "fuzz/$2.dict" ] && dict=(-dict="fuzz/$2.dict")
  shift 5
  rm -rf "$out"
  mkdir -p "$out/corpus" "$out/artifacts"
  "${fixed_layout[@]}" "$bin" -seed=1 -runs="$runs" -max_len="$max_len" "${dict[@]}" -reload=0 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$out/artifacts/" "$out/corpus" "$@" >"$out/log" 2>&1
}

status=0
for entry in "${harnesses[@]}"; do
  read -r name _ _ <<<"$entry"
  if ! ./build-fuzz/fuzz/${name}_fuzz fuzz/corpus/$name/* >build-fuzz/replay-$name.log 2>&1; then
    echo "fuzz: the seed corpus of $name fails:"
    tail -n 30 build-fuzz/replay-$name.log
    status=1
  fi
done
[ $status -eq 0 ] || exit 1
echo "fuzz: seed corpora replayed"

pids=()
for entry in "${harnesses[@]}"; do
  read -r name max_len runs <<<"$entry"
  fuzz build-fuzz "$name" "$max_len" "$runs" "build-fuzz/out/$name" "fuzz/corpus/$name" &
  pids+=($!)
done
read -r _ max_len runs <<<"${harnesses[0]}"
fuzz build-fuzz-plant match_name "$max_len" "$runs" build-fuzz-plant/out/match_name &
plant_pid=$!

for i in "${!harnesses[@]}"; do
  read -r name _ runs <<<"${harnesses[$i]}"
  log=build-fuzz/out/$name/log
  if wait "${pids[$i]}"; then
    echo "fuzz: $name: $runs runs, no finding ($(grep -o 'exec/s: [0-9]*' "$log" | tail -n 1))"
  else
    echo "fuzz: $name: FINDING (input kept in build-fuzz/out/$name/artifacts):"
    tail -n 40 "$log"
    status=1
  fi
done

log=build-fuzz-plant/out/match_name/log
if wait "$plant_pid"; then
  echo "fuzz: the planted matcher fault was NOT found in $runs runs"
  status=1
elif grep -q 'match_name_fuzz: mismatch' "$log"; then
  echo "fuzz: planted matcher fault found after $(sed -n 's/^stat::number_of_executed_units: //p' "$log") runs"
else
  echo "fuzz: the planted matcher build failed otherwise than by a mismatch:"
  tail -n 40 "$log"
  status=1
fi
exit $status
