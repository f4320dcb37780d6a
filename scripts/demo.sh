#!/usr/bin/env bash
# Builds everything and renders a demo signal through the built plug-in with the test host.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
if [ -x build/default/tools/clap_test_host/clap_test_host ] && [ -e build/default/bundle/Kestrane.clap ]; then
  build/default/tools/clap_test_host/clap_test_host demo build/default/bundle/Kestrane.clap
else
  echo "demo: the test host or the bundle is not built yet"
fi
