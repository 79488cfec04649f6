#pragma once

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
};

}
