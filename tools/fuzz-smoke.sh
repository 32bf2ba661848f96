#!/bin/sh
# Builds the fuzz target with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# in a build directory of its own (default build-fuzz) and runs it from the seed
# corpus for FUZZ_SECONDS seconds (default 60). A finding is written into the
# build directory and fails the script.
set -eu
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DKELMBRIX_FUZZ=ON -DKELMBRIX_TESTS=OFF
cmake --build "$build" --target kelmbrix_fuzz
# New inputs go to a scratch copy, so the committed corpus stays as it is.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp fuzz/corpus/* "$work"/
"$build/fuzz/kelmbrix_fuzz" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$build/" "$work"
