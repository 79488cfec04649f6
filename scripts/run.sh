#!/usr/bin/env bash
# Installs the dependencies, builds and starts Tamberlyn on this desktop, from build/ (or $BUILD_DIR,
# as build.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
export BUILD_DIR=${BUILD_DIR:-build}
bash scripts/install-deps.sh
bash scripts/build.sh
exec "$BUILD_DIR/src/platform/linux/tamberlyn"
