#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz and runs each for the given time
# on a scratch copy of its seed corpus under .fuzz-work/. Fails when any
# target finds a crash or a broken property; the input that did it is kept in
# .fuzz-work/<target>/ and the line to replay it is printed. Findings stay
# there across runs (a new run only renews the scratch corpus and the log):
# delete one once it is fixed.
# Usage: scripts/fuzz.sh [--skip-unchanged] [seconds per target, default 60] [target ...]
# With --skip-unchanged nothing runs when the targets and seeds are the same
# as at the last clean run of the same length.
set -euo pipefail
skip_unchanged=0
if [[ "${1:-}" == --skip-unchanged ]]; then
  skip_unchanged=1
  shift
fi
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

seconds=${1:-60}
[[ $# -gt 0 ]] && shift
if [[ $# -gt 0 ]]; then
  targets=("$@")
else
  targets=()
  for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

scripts/setup.sh clang-14 libclang-rt-14-dev
build=build-fuzz
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
    -DZELVITOR_FUZZ=ON -DZELVITOR_TESTS=OFF -DZELVITOR_BENCH=OFF >/dev/null
fi
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
cmake --build "$build" --target fuzzers -j"$(nproc)" >/dev/null

stamp_file=$build/clean-run.stamp
stamp=$({ echo "$seconds ${targets[*]}"; (cd "$build/fuzz" && sha256sum "${targets[@]}"); sha256sum fuzz/corpus/*/*; } |
  sha256sum | cut -d' ' -f1)
if [[ $skip_unchanged -eq 1 && -f "$stamp_file" && "$(cat "$stamp_file")" == "$stamp" ]]; then
  echo "fuzz: targets and seeds unchanged since their last clean ${seconds} s run; skipped (scripts/fuzz.sh $seconds runs them again)"
  exit 0
fi
rm -f "$stamp_file"

work=.fuzz-work
failed=()
printf '%-22s %9s %14s %8s\n' target seconds executions exec/s
for target in "${targets[@]}"; do
  scratch=$work/$target
  rm -rf "$scratch/corpus" "$scratch/log"
  mkdir -p "$scratch/corpus"
  cp fuzz/corpus/"$target"/* "$scratch/corpus/"
  earlier=()
  for artifact in "$scratch"/crash-* "$scratch"/leak-* "$scratch"/timeout-* "$scratch"/oom-*; do
    [[ -e "$artifact" ]] && earlier+=("$artifact")
  done
  started=$(date +%s.%N)
  status=0
  "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$scratch/" "$scratch/corpus" >"$scratch/log" 2>&1 || status=$?
  ended=$(date +%s.%N)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$scratch/log" | tail -n1)
  elapsed=$(awk -v a="$started" -v b="$ended" 'BEGIN { printf "%.1f", b - a }')
  rate=$(awk -v n="${runs:-0}" -v s="$elapsed" 'BEGIN { printf "%d", (s > 0 ? n / s : 0) }')
  printf '%-22s %9s %14s %8s\n' "$target" "$elapsed" "${runs:-?}" "$rate"
  if [[ $status -ne 0 ]]; then
    failed+=("$target")
    grep -E 'property violated|ERROR: |runtime error|SUMMARY' "$scratch/log" | head -n 5 | sed 's/^/    /' >&2 || true
    for artifact in "$scratch"/crash-* "$scratch"/leak-* "$scratch"/timeout-* "$scratch"/oom-*; do
      [[ -e "$artifact" && " ${earlier[*]} " != *" $artifact "* ]] && echo "    replay: $build/fuzz/$target $artifact" >&2
    done
    echo "    log: $scratch/log" >&2
  fi
  # Findings of earlier runs are tried again: one that still fails fails
  # this run too.
  for artifact in "${earlier[@]}"; do
    if "$build/fuzz/$target" -timeout=10 "$artifact" >/dev/null 2>&1; then
      echo "    $artifact from an earlier run passes now; delete it if the fix is in" >&2
    else
      [[ $status -ne 0 ]] || failed+=("$target")
      status=1
      echo "    still fails, from an earlier run: $build/fuzz/$target $artifact" >&2
    fi
  done
done

if [[ ${#failed[@]} -gt 0 ]]; then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
echo "$stamp" >"$stamp_file"
