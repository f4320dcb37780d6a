#!/usr/bin/env bash
# Builds and runs the whole test suite: the developer build, then AddressSanitizer +
# UndefinedBehaviorSanitizer over every test, then ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
for preset in default asan tsan; do
  echo "=== ${preset}: configure and build"
  cmake --preset "${preset}" >/dev/null
  cmake --build --preset "${preset}" -j "${jobs}"
  echo "=== ${preset}: tests"
  if [ "${preset}" = tsan ]; then
    # ThreadSanitizer covers the modules' own tests (its build preset compiles only those);
    # tests that load whole bundles or drive a third-party host run under the default and asan
    # builds, so their programs are not built here.
    ctest --preset "${preset}" -j "${jobs}" -LE '^(integration|realhost|frontend|browser|gui)$' -E '_NOT_BUILT$' \
      --repeat until-pass:2
  elif [ "${preset}" = asan ]; then
    # The page's own tests, browsers and editor windows (a private Xvfb, the web-view helper,
    # WebKit) run once, in the developer build; the sanitizer presets do not build them.
    ctest --preset "${preset}" -j "${jobs}" -LE '^(frontend|browser|gui)$' --repeat until-pass:2
  else
    ctest --preset "${preset}" -j "${jobs}" -LE '^(gui|browser)$' --repeat until-pass:2
    # Editor windows and browsers each start an X server or a browser with its own processes:
    # two at a time, so a loaded machine does not starve their page loads.
    ctest --preset "${preset}" -j 2 -L '^(gui|browser)$' --repeat until-pass:2
  fi
done
if [ -x scripts/fuzz.sh ]; then
  bash scripts/fuzz.sh
fi
