#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each one for a bounded time,
# on a scratch copy of its seed corpus so that the committed one stays as it
# is. Fails on any crash, sanitizer report, leak, timeout or model mismatch;
# the input that failed is kept under the build folder.
#
#   fuzz/run.sh [seconds per target, default 30] [target ...]
#
# MAPFIX_FUZZ_BUILD_DIR overrides the build folder (default build-fuzz/);
# MAPFIX_FUZZ_KEEP_CORPUS names a folder to keep the grown corpora in, for a
# coverage report or a later run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-30}"
shift || true
targets=("$@")
[[ ${#targets[@]} -gt 0 ]] || targets=(fuzz_command_line fuzz_line_list fuzz_rewrite)
[[ "$seconds" =~ ^[1-9][0-9]*$ ]] || { echo "fuzz/run.sh: seconds must be a positive number" >&2; exit 2; }
build="${MAPFIX_FUZZ_BUILD_DIR:-$root/build-fuzz}"
compiler="$(command -v clang++-14 || command -v clang++ || true)"
[[ -n "$compiler" ]] || { echo "fuzz/run.sh: clang++ not found" >&2; exit 2; }

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="$compiler" -DMAPFIX_FUZZ=ON -DMAPFIX_BUILD_TESTS=OFF \
  -DMAPFIX_WERROR=ON >/dev/null
cmake --build "$build" --target "${targets[@]}"

# The rewrite flushes every file to disk; on a memory file system that costs
# nothing, and the rewrite target runs several times faster.
scratch_base="${TMPDIR:-/tmp}"
[[ -d /dev/shm && -w /dev/shm ]] && scratch_base=/dev/shm
scratch="$(mktemp -d "$scratch_base/mapfix-fuzz-run-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
findings="$build/fuzz-findings"
summary=()
failed=0
for target in "${targets[@]}"; do
  work="$scratch/$target"
  mkdir -p "$work/corpus" "$work/tmp" "$work/artifacts"
  cp -R "$root/fuzz/corpus/$target/." "$work/corpus/"
  status=0
  started=$SECONDS
  # The scratch TMPDIR catches whatever the target's own scratch folder
  # leaves after a crash; the rss limit keeps a runaway input from taking
  # the machine.
  TMPDIR="$work/tmp" \
    ASAN_OPTIONS="detect_leaks=1:halt_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}" \
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}" \
    "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus" \
    >"$work/log" 2>&1 || status=$?
  stat_of() { sed -n "s/^stat::$1: *//p" "$work/log" | tail -n 1; }
  last="$(grep -E '^#[0-9]+' "$work/log" | tail -n 1 || true)"
  cov="$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")"
  ft="$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")"
  corp="$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$last")"
  runs="$(stat_of number_of_executed_units)"
  elapsed=$((SECONDS - started))
  line="$(printf '%-18s %s: %s runs in %ss, %s exec/s, cov %s, ft %s, corpus %s' "$target" \
    "$([[ $status -eq 0 ]] && echo ok || echo FAILED)" "${runs:-?}" "$elapsed" \
    "$(( ${runs:-0} / (elapsed > 0 ? elapsed : 1) ))" "${cov:-?}" "${ft:-?}" "${corp:-?}")"
  if [[ $status -ne 0 ]]; then
    failed=1
    mkdir -p "$findings/$target"
    cp "$work/log" "$findings/$target/log"
    cp -R "$work/artifacts/." "$findings/$target/" 2>/dev/null || true
    echo "--- $target failed (exit $status):" >&2
    # From the first report on, without libFuzzer's progress lines.
    grep -v -E '^#[0-9]+' "$work/log" |
      sed -n '/MISMATCH\|ERROR:\|runtime error\|Sanitizer/,$p' | head -n 30 >&2
    echo "--- input and log kept in $findings/$target/" >&2
  fi
  if [[ -n "${MAPFIX_FUZZ_KEEP_CORPUS:-}" ]]; then
    mkdir -p "$MAPFIX_FUZZ_KEEP_CORPUS/$target"
    cp -R "$work/corpus/." "$MAPFIX_FUZZ_KEEP_CORPUS/$target/"
  fi
  summary+=("$line")
done

printf '%s\n' "${summary[@]}"
exit "$failed"
