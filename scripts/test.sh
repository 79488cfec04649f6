#!/usr/bin/env bash
# Installs the dependencies (test tools included), builds, and runs every test:
# the unit tests, the unit tests again under AddressSanitizer and UBSan, the fuzz targets briefly,
# the web UI's tests and the integration tests against the real programs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --with-tests

echo "== build"
bash scripts/build.sh

echo "== unit tests"
(cd build && ctest --output-on-failure -j"$(nproc)")

echo "== unit tests under ASan and UBSan"
# Without the Vulkan backend: its shader build is the slowest part, and the normal build above
# already runs every test on the Vulkan path.
BUILD_DIR=build-sanitize bash scripts/build.sh -DTAMBERLYN_SANITIZE=ON -DTAMBERLYN_DESKTOP=OFF -DTAMBERLYN_VULKAN=OFF >/dev/null
(cd build-sanitize && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j"$(nproc)" -L unit)

if [[ -d tests/fuzz ]] && ls tests/fuzz/*.cpp >/dev/null 2>&1; then
  echo "== fuzz targets (brief)"
  bash tests/fuzz/run.sh
fi

if [[ -f ui/package.json ]]; then
  echo "== web UI tests"
  (cd ui && npm test --silent)
fi

echo "== integration tests"
# Debian's own interpreter: it has pytest and GObject introspection from apt.
TAMBERLYN_BUILD_DIR="$PWD/build" /usr/bin/python3 -m pytest -q tests/integration
