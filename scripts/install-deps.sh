#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Vantrel needs.
# Idempotent: does nothing (and prints nothing) when all are present; otherwise apt's own output
# shows what is fetched and installed.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache lld
  libsqlite3-dev nlohmann-json3-dev libasio-dev libcurl4-openssl-dev libssl-dev
  zlib1g-dev libdeflate-dev libbrotli-dev libzip-dev libpng-dev libjpeg62-turbo-dev
  libmimalloc-dev libjemalloc-dev
  libfmt-dev libicu-dev libpugixml-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev
  libgtest-dev libgmock-dev libbenchmark-dev libsquish-dev libcpp-httplib-dev
  xvfb xauth brotli clang-format dbus gnome-keyring
  librsvg2-bin desktop-file-utils appstream dpkg-dev file lintian
)

missing=()
# Node and npm build the interface; a machine that has them from elsewhere keeps its own.
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
