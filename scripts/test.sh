#!/usr/bin/env bash
# Builds and runs the whole test suite: the developer build, then AddressSanitizer +
# UndefinedBehaviorSanitizer over every test, then ThreadSanitizer, then the demo and the page's
# tests with Debian 12's Node 18 (scripts/debian-node-check.sh), then the fuzz targets.
#
# Only the window and browser tests (labels gui and browser: an X server, WebKit or chromium of
# their own) get a second run when they fail; every other test must pass at once. The end of the
# output lists each test that passed only on its second run: a fault in the test or the product
# that a later reader should find, not a pass to forget.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
# Every preset's compilations fit in the compiler cache at once.
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"

retried="$(mktemp)"
stage_start=$SECONDS
stages=""
stage() {
  local now=$SECONDS
  if [ -n "${stage_name:-}" ]; then
    stages+="$(printf '  %-28s %4d s' "${stage_name}" $((now - stage_start)))"$'\n'
  fi
  stage_name="$1"
  stage_start=$now
  [ -n "$1" ] && echo "=== $1"
  return 0
}
report() {
  stage ""
  echo "=== time per stage"
  printf '%s' "${stages}"
  if [ -s "${retried}" ]; then
    echo "=== passed only on a second run (find out why):"
    sed 's/^/  /' "${retried}"
  fi
  rm -f "${retried}"
}
trap report EXIT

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
  cmake --build --preset "${preset}" -j "${jobs}"
  stage "${preset}: tests"
  if [ "${preset}" = tsan ]; then
    # ThreadSanitizer covers the modules' own tests (its build preset compiles only those);
    # tests that load whole bundles or drive a third-party host run under the default and asan
    # builds, so their programs are not built here.
    ctest --preset "${preset}" -j "${jobs}" -LE '^(integration|realhost|frontend|browser|gui)$' -E '_NOT_BUILT$'
  elif [ "${preset}" = asan ]; then
    # The page's own tests, browsers and editor windows (a private Xvfb, the web-view helper,
    # WebKit) run once, in the developer build; the sanitizer presets do not build them.
    ctest --preset "${preset}" -j "${jobs}" -LE '^(frontend|browser|gui)$'
  else
    ctest --preset "${preset}" -j "${jobs}" -LE '^(gui|browser)$'
    # Editor windows and browsers each start an X server or a browser with its own processes:
    # two at a time, so a loaded machine does not starve their page loads.
    stage "${preset}: window and browser tests"
    ctest_window "${preset}" -j 2 -L '^(gui|browser)$'
  fi
done
# The README's two commands on a Debian 12 whose only Node is Debian's (18): the demo's set-up
# and page and every test that runs on Node, in a copy of the tree, with that Node; the page it
# builds must hold the same files as the developer build's, whose C++ (the bundle, the test host)
# the copy uses instead of building it again.
stage "Node 18: demo and page tests"
CMAKE_BUILD_PARALLEL_LEVEL="${jobs}" bash scripts/debian-node-check.sh \
  --compare build/default/products/kestrane/kestrane_web_ui/kestrane_web_ui.zip --reuse build/default
if [ -x scripts/fuzz.sh ]; then
  stage "fuzz: build and run"
  FUZZ_JOBS="${FUZZ_JOBS:-${jobs}}" bash scripts/fuzz.sh -DKESTRANE_WEB_UI_FROM="${page}"
fi
