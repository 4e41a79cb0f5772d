#!/usr/bin/env bash
# The main job: installs what is needed, builds the plug-in (VST3 and LV2, ready for
# `cmake --install build`) and the render tool, and renders audio through the plug-in. With
# no arguments it renders the built-in bass phrase to out/ombrelo-phrase.wav in the
# repository; any arguments go to ombrelo-render as they are (see --help), from the folder
# this script was started in, so that relative paths mean what they mean there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"

cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j "$(nproc)" --target ombrelo-render Ombrelo_VST3 Ombrelo_LV2 >/dev/null

if [ $# -eq 0 ]; then
  mkdir -p "$root/out"
  "$root/build/host/ombrelo-render" -o "$root/out/ombrelo-phrase.wav"
  echo "Rendered the built-in phrase to $root/out/ombrelo-phrase.wav"
else
  "$root/build/host/ombrelo-render" "$@"
fi
