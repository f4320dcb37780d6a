#!/usr/bin/env bash
# Installs, from Debian's archive and only when missing, everything the build and the tests need.
# Safe to run again; needs root (or sudo) only when something is missing.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config git ccache mold
  libgtest-dev libgmock-dev libbenchmark-dev
  libfmt-dev nlohmann-json3-dev
  libsndfile1-dev libzip-dev zlib1g-dev libcurl4-openssl-dev
  clang-19 libclang-rt-19-dev
  binutils xdg-utils python3 locales
  qtractor jackd2 dbus at-spi2-core python3-gi gir1.2-atspi-2.0
  zipcmp zipmerge ziptool
  libx11-dev libxi-dev libxdamage-dev libxft-dev libgtk-3-dev libwebkit2gtk-4.1-dev
  xvfb xauth xdotool x11-utils imagemagick fonts-dejavu-core openbox wmctrl stress-ng gdb
  chromium libboost-dev
  ardour
  nodejs
)
# The editor page is built with Node (18.19 or later: Debian 12's nodejs is 18.20) and npm, which
# Debian packages apart from nodejs; a Node installed from elsewhere may bring its own npm.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
else
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The editor page's packages, from the committed lock file; again only when the lock changed.
frontend="$(cd "$(dirname "$0")/.." && pwd)/frontend"
if ! node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 18 || (a === 18 && b >= 19) ? 0 : 1)'; then
  echo "setup: Node $(node --version) is too old for the editor page (18.19 or later needed)" >&2
  exit 1
fi
stamp="${frontend}/node_modules/.kestrane-lock.sha256"
want="$(sha256sum "${frontend}/package-lock.json" | cut -d' ' -f1)"
if [ ! -f "${stamp}" ] || [ "$(cat "${stamp}")" != "${want}" ]; then
  echo "setup: npm ci in frontend/"
  (cd "${frontend}" && npm ci --no-audit --no-fund --loglevel=error)
  echo "${want}" > "${stamp}"
fi
