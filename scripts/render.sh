#!/usr/bin/env bash
# The main job: installs what is needed, builds the plug-in and the render tool,
# and renders audio through the plug-in. With no arguments it renders the
# built-in bass phrase to out/ombrelo-phrase.wav; any arguments go to
# ombrelo-render as they are (see --help).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target ombrelo-render >/dev/null

if [ $# -eq 0 ]; then
  mkdir -p out
  ./build/host/ombrelo-render -o out/ombrelo-phrase.wav
  echo "Rendered the built-in phrase to $(pwd)/out/ombrelo-phrase.wav"
else
  ./build/host/ombrelo-render "$@"
fi
