#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the render need.
# Idempotent and quiet: does nothing when all packages are already present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev
  nlohmann-json3-dev libreaderwriterqueue-dev libconcurrentqueue-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  juce-modules-source
  libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev
  libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libgl-dev
  libcurl4-openssl-dev libgtk-3-dev libwebkit2gtk-4.0-dev lv2-dev
  libflac-dev libogg-dev libvorbis-dev
  xvfb libxtst-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
