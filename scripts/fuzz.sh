#!/usr/bin/env bash
# Builds the libFuzzer targets (the `fuzz` preset: the `asan` preset's clang-19 compilation
# without the tests) and runs each for a bounded time on a copy of its seed corpus. Prints the
# executions of every target; exits non-zero on any crash, leak, timeout or sanitizer report.
#   bash scripts/fuzz.sh [--build-only | --run-only] [<arguments for the preset's configuration>...]
#   FUZZ_SECONDS=25 (per target)  FUZZ_JOBS=4 (build)  FUZZ_PARALLEL=nproc (targets at once)
#   FUZZ_BUILD_DIR=build/fuzz (scripts/test.sh runs those of build/asan, which builds them too)
# --build-only builds the targets and runs none; --run-only runs the targets built before.
set -euo pipefail
cd "$(dirname "$0")/.."
build_step=1
run_step=1
case "${1:-}" in
  --build-only) run_step=0; shift ;;
  --run-only) build_step=0; shift ;;
esac
seconds="${FUZZ_SECONDS:-25}"
build="${FUZZ_BUILD_DIR:-build/fuzz}"
if [ "${build_step}" = 1 ]; then
  cmake --preset fuzz -B "$build" "$@" >/dev/null
  cmake --build "$build" -j "${FUZZ_JOBS:-4}" --target fuzz_targets
fi
[ "${run_step}" = 1 ] || exit 0
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Each target runs on one core; run as many side by side as there are cores.
parallel="${FUZZ_PARALLEL:-$(nproc)}"
run_target() {
  local target="$1" binary="$2" log="$work/$1.log" rc=0
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    "$binary" "$work/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
      -artifact_prefix="$work/$target-" -print_final_stats=1 >"$log" 2>&1 || rc=$?
  echo "$rc" >"$work/$target.status"
}
status=0
targets=()
for seeds in fuzz/corpus/*/; do
  target="$(basename "$seeds")"
  binary="$build/fuzz/$target"
  [ -x "$binary" ] || { echo "fuzz: $target was not built"; status=1; continue; }
  mkdir -p "$work/$target"
  cp "$seeds"* "$work/$target/"
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  run_target "$target" "$binary" &
  targets+=("$target")
done
wait
summary=""
for target in "${targets[@]}"; do
  log="$work/$target.log"
  if [ "$(cat "$work/$target.status")" = 0 ]; then
    runs="$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -Eo '[0-9]+$' || echo '?')"
    summary+="$(printf '%-28s %12s executions, no finding' "$target" "$runs")"$'\n'
  else
    echo "fuzz: $target found a problem:"
    tail -n 60 "$log"
    ls "$work/$target-"* 2>/dev/null && for a in "$work/$target-"*; do echo "input: $(basename "$a")"; xxd "$a" | head -20; done
    summary+="$(printf '%-28s FINDING' "$target")"$'\n'
    status=1
  fi
done
printf '%s' "$summary"
exit $status
