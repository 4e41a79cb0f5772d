#!/usr/bin/env bash
# Installs what is needed, then builds and runs every test: a plain build,
# an AddressSanitizer+UndefinedBehaviorSanitizer build, and the threaded
# tests under ThreadSanitizer. Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."
# The seconds since the start as each phase begins, so a slow run's log shows where its time
# went. Nothing follows the last tests: their summary closes the log.
started=$(date +%s)
phase() { echo "== $1 (at $(( $(date +%s) - started )) s)"; }
phase "packages"
bash scripts/install-deps.sh

jobs=$(nproc)

# A virtual X display of our own for the editor tests, stopped on exit. Xvfb picks a free
# display number and writes it once it accepts connections; the editor tests must then run.
start_virtual_display() {
  local fifo number
  fifo=$(mktemp -u) && mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -dpi 96 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
  read -r -t 30 number <"$fifo" || { echo "Xvfb did not start" >&2; rm -f "$fifo"; exit 1; }
  rm -f "$fifo"
  export DISPLAY=":$number" OMBRELO_REQUIRE_DISPLAY=1
}
start_virtual_display
run() { # build dir, ctest filter, targets (empty: all), cmake options...
  local dir=$1 filter=$2 targets=$3; shift 3
  phase "$dir"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs" ${targets:+--target $targets}
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" ${filter:+-R "$filter"}
}

# The README's main command and the install after it, before anything else is built.
phase "the README's roads"
bash tests/scripts/readme-roads.sh
run build "" ""
# Every test program, the adapter, host and end-to-end ones included, in one build.
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run build-asan "" "" -DOMBRELO_SANITIZE=address,undefined -DOMBRELO_ADAPTER=ON -DOMBRELO_BENCH=OFF
# Only the programs that hold threaded suites: the plug-in formats and the end-to-end
# host are not built a third time.
TSAN_OPTIONS=halt_on_error=1 \
  run build-tsan "Threaded" "runtime_tests patch_tests adapter_tests host_tests" \
  -DOMBRELO_SANITIZE=thread -DOMBRELO_ADAPTER=ON -DOMBRELO_BENCH=OFF
