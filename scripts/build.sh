#!/usr/bin/env bash
# Builds the web UI and the native program into build/ (or $BUILD_DIR). Extra arguments go to cmake.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
# Let ccache reuse objects between the build folders (the normal, sanitizer and fuzz builds).
export CCACHE_NOHASHDIR=1
# and between clones in other folders: paths inside the checkout are hashed relative to it.
export CCACHE_BASEDIR="$PWD"

# The page is built again only when one of its sources changed, so an unchanged page does not
# make the program embed and link it again.
if [[ -f ui/package.json ]]; then
  node ui/build-if-stale.js
fi

cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$BUILD_DIR" -j"$(nproc)"
