#!/bin/sh
# Builds the whole test suite with AddressSanitizer and UndefinedBehaviorSanitizer
# in a build directory of its own (default build-sanitize), then runs it.
set -eu
cd "$(dirname "$0")/.."
build=${1:-build-sanitize}
cmake -S . -B "$build" -G Ninja -DKELMBRIX_SANITIZE=ON
cmake --build "$build"
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  ctest --test-dir "$build" --output-on-failure
