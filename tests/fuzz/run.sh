#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in their own folder and runs each one briefly from the
# committed seed corpus. Exits non-zero when a target finds a crash, a leak or undefined behaviour.
set -euo pipefail
cd "$(dirname "$0")/../.."

BUILD_DIR="${FUZZ_BUILD_DIR:-build-fuzz}"
SECONDS_PER_TARGET="${FUZZ_SECONDS:-20}"
TARGETS=(fuzz_settings_reader fuzz_history_reader fuzz_command_args)

CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAMBERLYN_FUZZ=ON -DTAMBERLYN_SANITIZE=ON -DTAMBERLYN_DESKTOP=OFF -DTAMBERLYN_VULKAN=OFF >/dev/null
cmake --build "$BUILD_DIR" -j"${FUZZ_JOBS:-4}" --target "${TARGETS[@]}"

status=0
for target in "${TARGETS[@]}"; do
  seeds="tests/fuzz/corpus/${target#fuzz_}"
  # New inputs go to a scratch folder so the committed seeds stay as they are.
  work="$BUILD_DIR/corpus/${target#fuzz_}"
  artifacts="$BUILD_DIR/artifacts/${target#fuzz_}/"
  mkdir -p "$work" "$artifacts"
  echo "== $target (${SECONDS_PER_TARGET}s)"
  if ! "$BUILD_DIR/tests/fuzz/$target" -max_total_time="$SECONDS_PER_TARGET" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$artifacts" "$work" "$seeds" 2>"$BUILD_DIR/$target.log"; then
    echo "$target failed; see $BUILD_DIR/$target.log and $artifacts" >&2
    tail -n 40 "$BUILD_DIR/$target.log" >&2
    status=1
  else
    grep -E '^stat::number_of_executed_units' "$BUILD_DIR/$target.log" || true
  fi
done
exit "$status"
