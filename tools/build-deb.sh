#!/bin/sh
# Builds the Debian package of both programs in a build directory of its own
# (default build-deb), with Debian's hardening flags, and runs lintian on it.
set -eu
cd "$(dirname "$0")/.."
build=${1:-build-deb}
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None -DKELMBRIX_TESTS=OFF
cmake --build "$build"
(cd "$build" && cpack -G DEB)
lintian --fail-on error,warning "$build"/kelmbrix_*_amd64.deb
