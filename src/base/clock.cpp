#include "base/clock.h"

namespace tamberlyn {

double unix_seconds_now()
{
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const double seconds = std::chrono::duration<double>(since_epoch).count();
    return seconds > 0.0 ? seconds : 0.0;
}

std::int64_t unix_whole_seconds_now()
{
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    return seconds < 0 ? 0 : seconds;
}

double elapsed_seconds(std::chrono::steady_clock::duration elapsed)
{
    // Dividing the whole nanosecond count instead gives the neighbouring double now and then,
    // and a reported duration would no longer match the one this sum defines.
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
    return static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
}

}
