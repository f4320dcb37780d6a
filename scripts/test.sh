#!/usr/bin/env bash
# Builds and runs the whole test suite: the developer build and its tests, the demo and the
# page's tests with Debian 12's Node 18 (scripts/debian-node-check.sh), then AddressSanitizer +
# UndefinedBehaviorSanitizer over every test, the fuzz targets (built with them), and
# ThreadSanitizer over the modules' own tests. The sanitizer builds compile in the background
# while the developer build's tests run.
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
# The background's processor time joins this shell's count once it has ended and been reaped
# (its process is gone); it is shown apart, so the stages leave it out from then on.
background_cpu_seen=0
stage() {
  local now=$SECONDS cpu
  cpu_seconds
  if [ "${background_cpu_seen}" = 0 ] && [ -s "${background_cpu:-}" ] && [ ! -e "/proc/${background_pid:-0}" ]; then
    background_cpu_seen=$(cat "${background_cpu}")
  fi
  cpu=$((cpu_now - background_cpu_seen))
  if [ -n "${stage_name:-}" ]; then
    stages+="$(printf '  %-32s %5d s   CPU %5d s' "${stage_name}" $((now - stage_start)) $((cpu - stage_cpu)))"$'\n'
  fi
  stage_name="$1"
  stage_start=$now
  stage_cpu=$cpu
  [ -n "$1" ] && echo "=== $1"
  return 0
}
# stop_background: a run that ends while the background builds still compile stops them.
stop_background() {
  if [ -n "${background_pid:-}" ] && kill -0 "${background_pid}" 2>/dev/null; then
    kill -TERM -- "-${background_pid}" 2>/dev/null || true
    wait "${background_pid}" 2>/dev/null || true
  fi
}
report() {
  stop_background
  stage ""
  echo "=== time per stage"
  printf '%s' "${stages}"
  if [ -s "${background_stages:-}" ]; then
    echo "  in the background, beside the stages above:"
    sed 's/^/  /' "${background_stages}"
  fi
  rm -f "${background_stages:-}" "${background_status:-}" "${background_cpu:-}"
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

# The editor's page is built once, by the developer build; the sanitizer builds take
# it from there (KESTRANE_WEB_UI_FROM) instead of building the same page again.
page="$(pwd)/build/default/products/kestrane/kestrane_web_ui"

stage "default: configure"
cmake --preset default >/dev/null
stage "default: the editor's page"
check cmake --build --preset default -j "${jobs}" --target kestrane_web_ui_archive

# The sanitizer builds compile in the background, at the lowest priority, while the
# developer build compiles and its tests run: its links and its tests (the window and browser
# tests wait for pages, X servers and browsers) leave processors idle at times. Their own tests
# run after, in the foreground, each as soon as its build is done. The background's output goes
# to a log, shown when a build fails.
background_log="build/background-builds.log"
background_stages="$(mktemp)"
background_status="$(mktemp)"
background_cpu="$(mktemp)"
# note_build <name> <command...>: runs a build and notes in the status file whether it built.
note_build() {
  local name="$1"
  shift
  if "$@"; then
    echo "built: ${name}" >>"${background_status}"
  else
    echo "build failed: ${name}" >>"${background_status}"
    return 1
  fi
}
background_builds() {
  stage_name=""
  stages=""
  cpu_times="$(mktemp)"
  renice -n 19 -p "${BASHPID}" >/dev/null || true
  local preset
  for preset in asan tsan; do
    stage "${preset}: configure (background)"
    # A failed configuration fails the build after it, which notes it.
    cmake --preset "${preset}" -DKESTRANE_WEB_UI_FROM="${page}" >/dev/null || true
    stage "${preset}: build (background)"
    # asan's build holds the fuzz targets too; tsan's build preset compiles only the modules'
    # own test programs that start a thread.
    note_build "${preset}" cmake --build --preset "${preset}" -j "${jobs}" || true
  done
  stage ""
  printf '%s' "${stages}" >"${background_stages}"
  cpu_seconds
  echo "${cpu_now}" >"${background_cpu}"
  rm -f "${cpu_times}"
}
mkdir -p build
# Its own process group (job control on while it starts), so that a run that ends early stops
# the compilers with it.
set -m
background_builds >"${background_log}" 2>&1 &
background_pid=$!
set +m

stage "default: build"
check cmake --build --preset default -j "${jobs}"
stage "default: tests"
check ctest --preset default -j "${jobs}" -LE '^(gui|browser)$'
# Editor windows and browsers each start an X server or a browser with its own processes, and
# mostly wait for them: one at a time for every two processors, two at least (two cores) and
# four at most, so a loaded machine does not starve their page loads.
window_jobs=$((jobs / 2))
[ "${window_jobs}" -lt 2 ] && window_jobs=2
[ "${window_jobs}" -gt 4 ] && window_jobs=4
stage "default: window and browser tests"
check ctest_window default -j "${window_jobs}" -L '^(gui|browser)$'

# The README's two commands on a Debian 12 whose only Node is Debian's (18): the demo's set-up
# and page and every test that runs on Node, in a copy of the tree, with that Node; the page it
# builds must hold the same files as the developer build's, whose C++ (the bundle, the test host)
# the copy uses instead of building it again.
stage "Node 18: demo and page tests"
CMAKE_BUILD_PARALLEL_LEVEL="${jobs}" BROWSER_TEST_JOBS="${window_jobs}" check bash scripts/debian-node-check.sh \
  --compare build/default/products/kestrane/kestrane_web_ui/kestrane_web_ui.zip --reuse build/default

# built <asan|tsan>: waits until the background has built it (its tests run while the
# background goes on with the next build); fails when it could not.
background_shown=0
background_running() {
  local state
  state="$(cut -d' ' -f3 "/proc/${background_pid}/stat" 2>/dev/null)" || return 1
  [ -n "${state}" ] && [ "${state}" != Z ]
}
built() {
  local running
  while :; do
    running=0
    background_running && running=1
    grep -qxF "built: $1" "${background_status}" && return 0
    if [ "${running}" = 0 ] || grep -qxF "build failed: $1" "${background_status}"; then
      if [ "${background_shown}" = 0 ]; then
        background_shown=1
        echo "=== the background build of $1 failed; the background's output:"
        cat "${background_log}"
      fi
      return 1
    fi
    sleep 2
  done
}

# after_build <asan|tsan> <stage> <command...>: once the background has built it (a stage of
# waiting while it has not yet), runs the command as the stage; a build that failed fails the
# stage instead.
after_build() {
  local name="$1" title="$2" ok=0
  shift 2
  grep -qxE "(built|build failed): ${name}" "${background_status}" || stage "${name}: waiting for its build"
  built "${name}" && ok=1
  stage "${title}"
  if [ "${ok}" = 1 ]; then
    check "$@"
  else
    check false
  fi
}

# The page's own tests, browsers and editor windows (a private Xvfb, the web-view helper,
# WebKit) run once, in the developer build; the sanitizer presets do not build them.
after_build asan "asan: tests" ctest --preset asan -j "${jobs}" -LE '^(frontend|browser|gui)$'
# The fuzz targets, built by the asan preset with its sanitizers (the seed corpora are their
# first inputs; the other builds replay them as tests).
after_build asan "fuzz: run" env FUZZ_BUILD_DIR=build/asan bash scripts/fuzz.sh --run-only
# ThreadSanitizer covers the modules' own tests that start a second thread; tests that load
# whole bundles or drive a third-party host run under the default and asan builds, so their
# programs are not built here, nor those of tests on one thread (the seed-corpus replays).
after_build tsan "tsan: tests" ctest --preset tsan -j "${jobs}" \
  -LE '^(integration|realhost|frontend|browser|gui|fuzz_corpus)$' -E '_NOT_BUILT$'
stage ""
wait "${background_pid}" || true
background_pid=""
[ -z "${failed}" ]
