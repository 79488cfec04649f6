#pragma once

#include <chrono>
#include <cstdint>

namespace tamberlyn {

// Seconds since the Unix epoch with fraction; 0 when the system clock is before 1970.
double unix_seconds_now();

// Whole seconds since the Unix epoch, truncated; 0 when the system clock is before 1970.
std::int64_t unix_whole_seconds_now();

// A duration in seconds: whole seconds plus the remaining nanoseconds divided by 1e9.
double elapsed_seconds(std::chrono::steady_clock::duration elapsed);

}
