#pragma once

#include <chrono>

namespace tamberlyn {

// Counts the program's detached worker threads (capture, level, transcription, downloads) so
// that the headless harness can wait for them before it exits. Costs nothing else. Any thread may
// create and destroy one; the worker's own lambda usually owns it, so the count drops when the
// thread's work ends.
class BackgroundWork {
public:
    BackgroundWork();
    ~BackgroundWork();
    BackgroundWork(const BackgroundWork&) = delete;
    BackgroundWork& operator=(const BackgroundWork&) = delete;

    // Blocks until no BackgroundWork object is alive; returns at once when none is.
    static void wait_until_idle();
    // The same wait with a limit: true once none is alive, false when `limit` passed first. Lets a
    // test report work that never ends instead of waiting on it for good.
    static bool wait_until_idle_for(std::chrono::milliseconds limit);
};

}
