#!/usr/bin/env bash
# Installs the dependencies, builds and starts Tamberlyn on this desktop.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
exec build/src/platform/linux/tamberlyn
