#!/usr/bin/env bash
# Installs what is needed, then builds and runs every test: a plain build,
# an AddressSanitizer+UndefinedBehaviorSanitizer build, and the threaded
# tests under ThreadSanitizer. Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
run() { # name, ctest filter, cmake options...
  local dir=$1 filter=$2; shift 2
  echo "== $dir"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" ${filter:+-R "$filter"}
}

run build "" 
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run build-asan "" -DOMBRELO_SANITIZE=address,undefined -DOMBRELO_ADAPTER=OFF -DOMBRELO_BENCH=OFF
TSAN_OPTIONS=halt_on_error=1 \
  run build-tsan "Threaded" -DOMBRELO_SANITIZE=thread -DOMBRELO_ADAPTER=OFF -DOMBRELO_BENCH=OFF
