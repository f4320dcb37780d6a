#!/usr/bin/env bash
# Builds what the demo needs (the plug-in bundle with its editor's helper and page, and the test
# host; not the tests or benchmarks) and renders a demo signal through the built plug-in with
# the test host. scripts/test.sh builds everything.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default >/dev/null
# Parallel as the build tool chooses; CMAKE_BUILD_PARALLEL_LEVEL sets the number of jobs.
cmake --build --preset default --target kestrane_bundle clap_test_host_cli
build/default/tools/clap_test_host/clap_test_host demo build/default/bundle/Kestrane.clap
