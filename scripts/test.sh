#!/usr/bin/env bash
# Builds and runs the whole test suite: the developer build, then AddressSanitizer +
# UndefinedBehaviorSanitizer over every test, then ThreadSanitizer, then the demo and the page's
# tests with Debian 12's Node 18 (scripts/debian-node-check.sh), then the fuzz targets.
#
# Only the window and browser tests (labels gui and browser: an X server, WebKit or chromium of
# their own) get a second run when they fail; every other test must pass at once. The end of the
# output lists each test that passed only on its second run: a fault in the test or the product
# that a later reader should find, not a pass to forget.
#
#   bash scripts/test.sh [--keep-going]
#
# The end of the output gives each stage's time and the processor time its programs took (the
# latter depends less on what else the machine runs). A failing stage ends the run, unless
# --keep-going is given: then every stage runs, the failed ones are listed at the end and the
# run fails there.
set -euo pipefail
cd "$(dirname "$0")/.."
keep_going=0
if [ "${1:-}" = "--keep-going" ]; then
  keep_going=1
elif [ $# -gt 0 ]; then
  echo "usage: bash scripts/test.sh [--keep-going]" >&2
  exit 2
fi
bash scripts/setup.sh

jobs=$(nproc)
# Every preset's compilations fit in the compiler cache at once.
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"

retried="$(mktemp)"
cpu_times="$(mktemp)"
failed=""
# cpu_now: processor seconds (user and system) of the programs this script has run and waited
# for. The builtin must run in this shell: in a subshell (a command substitution) it would count
# that subshell's children, none.
cpu_seconds() {
  times >"${cpu_times}"
  cpu_now=$(awk 'END { t = 0; for (i = 1; i <= 2; i++) { split($i, p, /[ms]/); t += p[1] * 60 + p[2] } printf "%d", t }' "${cpu_times}")
}
cpu_seconds
run_start=$SECONDS
run_cpu=${cpu_now}
stage_start=$SECONDS
stage_cpu=${run_cpu}
stages=""
stage() {
  local now=$SECONDS cpu
  cpu_seconds
  cpu=${cpu_now}
  if [ -n "${stage_name:-}" ]; then
    stages+="$(printf '  %-32s %5d s   CPU %5d s' "${stage_name}" $((now - stage_start)) $((cpu - stage_cpu)))"$'\n'
  fi
  stage_name="$1"
  stage_start=$now
  stage_cpu=$cpu
  [ -n "$1" ] && echo "=== $1"
  return 0
}
report() {
  stage ""
  echo "=== time per stage"
  printf '%s' "${stages}"
  cpu_seconds
  printf '  %-32s %5d s   CPU %5d s\n' "all" $((SECONDS - run_start)) $((cpu_now - run_cpu))
  if [ -s "${retried}" ]; then
    echo "=== passed only on a second run (find out why):"
    sed 's/^/  /' "${retried}"
  fi
  rm -f "${retried}" "${cpu_times}"
  if [ -n "${failed}" ]; then
    echo "=== failed:"
    printf '%s' "${failed}"
  fi
}
trap report EXIT

# check <command...>: runs a build or test step; with --keep-going a failure is noted and the
# run goes on.
check() {
  if [ "${keep_going}" = 1 ]; then
    "$@" || failed+="  ${stage_name}"$'\n'
    return 0
  fi
  "$@"
}

# ctest_window <preset> <ctest arguments...>: runs the tests; those that fail run once more, alone.
ctest_window() {
  local preset="$1" dir
  shift
  dir="build/${preset}/Testing/Temporary"
  if ctest --preset "${preset}" "$@"; then
    return 0
  fi
  [ -s "${dir}/LastTestsFailed.log" ] || return 1
  local first
  first="$(cut -d: -f2- "${dir}/LastTestsFailed.log")"
  echo "=== ${preset}: a second run of the failed window and browser tests"
  local status=0
  ctest --preset "${preset}" -j 1 --rerun-failed || status=$?
  local still=""
  [ -s "${dir}/LastTestsFailed.log" ] && [ "${status}" -ne 0 ] && still="$(cut -d: -f2- "${dir}/LastTestsFailed.log")"
  while IFS= read -r name; do
    [ -z "${name}" ] && continue
    if ! grep -qxF -- "${name}" <<<"${still}"; then
      echo "${preset}: ${name}" >>"${retried}"
    fi
  done <<<"${first}"
  return "${status}"
}

# The editor's page is built once, by the developer build; the sanitizer and fuzzing builds take
# it from there (KESTRANE_WEB_UI_FROM) instead of building the same page again.
page="$(pwd)/build/default/products/kestrane/kestrane_web_ui"
for preset in default asan tsan; do
  stage "${preset}: configure"
  if [ "${preset}" = default ]; then
    cmake --preset "${preset}" >/dev/null
  else
    cmake --preset "${preset}" -DKESTRANE_WEB_UI_FROM="${page}" >/dev/null
  fi
  stage "${preset}: build"
  check cmake --build --preset "${preset}" -j "${jobs}"
  stage "${preset}: tests"
  if [ "${preset}" = tsan ]; then
    # ThreadSanitizer covers the modules' own tests (its build preset compiles only those);
    # tests that load whole bundles or drive a third-party host run under the default and asan
    # builds, so their programs are not built here.
    check ctest --preset "${preset}" -j "${jobs}" -LE '^(integration|realhost|frontend|browser|gui)$' -E '_NOT_BUILT$'
  elif [ "${preset}" = asan ]; then
    # The page's own tests, browsers and editor windows (a private Xvfb, the web-view helper,
    # WebKit) run once, in the developer build; the sanitizer presets do not build them.
    check ctest --preset "${preset}" -j "${jobs}" -LE '^(frontend|browser|gui)$'
  else
    check ctest --preset "${preset}" -j "${jobs}" -LE '^(gui|browser)$'
    # Editor windows and browsers each start an X server or a browser with its own processes:
    # two at a time, so a loaded machine does not starve their page loads.
    stage "${preset}: window and browser tests"
    check ctest_window "${preset}" -j 2 -L '^(gui|browser)$'
  fi
done
# The README's two commands on a Debian 12 whose only Node is Debian's (18): the demo's set-up
# and page and every test that runs on Node, in a copy of the tree, with that Node; the page it
# builds must hold the same files as the developer build's, whose C++ (the bundle, the test host)
# the copy uses instead of building it again.
stage "Node 18: demo and page tests"
CMAKE_BUILD_PARALLEL_LEVEL="${jobs}" check bash scripts/debian-node-check.sh \
  --compare build/default/products/kestrane/kestrane_web_ui/kestrane_web_ui.zip --reuse build/default
if [ -x scripts/fuzz.sh ]; then
  stage "fuzz: build and run"
  FUZZ_JOBS="${FUZZ_JOBS:-${jobs}}" check bash scripts/fuzz.sh -DKESTRANE_WEB_UI_FROM="${page}"
fi
stage ""
[ -z "${failed}" ]
