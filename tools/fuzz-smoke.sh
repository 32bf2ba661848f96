#!/bin/sh
# Builds the fuzz targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# in a build directory of its own (default build-fuzz) and runs each from its seed
# corpus for FUZZ_SECONDS seconds (default 60): kelmbrix's whole run, and
# kelmpack's walk for list and check held against it. A finding is written
# into the build directory and fails the script.
set -eu
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DKELMBRIX_FUZZ=ON -DKELMBRIX_TESTS=OFF
cmake --build "$build" --target kelmbrix_fuzz kelmpack_fuzz
# New inputs go to scratch copies, so the committed corpora stay as they are.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in kelmbrix:corpus kelmpack:kelmpack-corpus; do
  name=${target%%:*}
  mkdir "$work/$name"
  cp "fuzz/${target#*:}"/* "$work/$name"/
  "$build/fuzz/${name}_fuzz" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$build/$name-" "$work/$name"
done
