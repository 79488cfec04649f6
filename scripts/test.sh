#!/usr/bin/env bash
# Installs the dependencies (test tools included), builds into build/ (or $BUILD_DIR, as build.sh),
# and runs every test: the unit tests, the unit tests again under AddressSanitizer and UBSan and
# under ThreadSanitizer, the fuzz targets briefly, the web UI's tests and the integration tests
# against the real programs.
# With CI=true a test that needs the shared fixtures fails when they are missing instead of skipping.
set -euo pipefail
cd "$(dirname "$0")/.."
export BUILD_DIR=${BUILD_DIR:-build}
bash scripts/install-deps.sh --with-tests

echo "== C++ layout (.clang-format)"
bash scripts/check-format.sh

echo "== build"
bash scripts/build.sh

# Every test has a time limit of its own (tests/CMakeLists.txt); --timeout gives one to any test
# that was added without it.
CTEST_LIMIT=(--timeout 900)

echo "== unit tests"
(cd "$BUILD_DIR" && ctest --output-on-failure --no-tests=error "${CTEST_LIMIT[@]}" -j"$(nproc)")

# The sanitizer builds run the core's unit tests only, less those matching the second argument (a
# ctest -E pattern, or empty). They leave out the desktop program and the Vulkan backend: its shader
# build is the slowest part, and the normal build above already runs every test on the Vulkan path.
sanitized_unit_tests() {
  local folder=$1 exclude=$2
  shift 2
  BUILD_DIR="$folder" bash scripts/build.sh -DTAMBERLYN_DESKTOP=OFF -DTAMBERLYN_VULKAN=OFF "$@"
  (cd "$folder" && ctest --output-on-failure --no-tests=error "${CTEST_LIMIT[@]}" -j"$(nproc)" -L unit ${exclude:+-E "$exclude"})
}

echo "== unit tests under ASan and UBSan"
ASAN_OPTIONS=detect_leaks=1 sanitized_unit_tests "$BUILD_DIR-sanitize" "" -DTAMBERLYN_SANITIZE=ON

echo "== unit tests under ThreadSanitizer"
# Without the speech engine's tests: they run whisper.cpp, whose ggml worker threads are not
# instrumented and order their work through atomics ThreadSanitizer cannot see, so it reports each
# of ggml's copies as a race and slows every one of them down (minutes per test). The engine shares
# only its model cache and GPU flag, each behind its own lock.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  sanitized_unit_tests "$BUILD_DIR-tsan" '^SpeechEngine\.' -DTAMBERLYN_TSAN=ON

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
TAMBERLYN_BUILD_DIR="$(cd "$BUILD_DIR" && pwd)" /usr/bin/python3 -m pytest -q tests/integration
