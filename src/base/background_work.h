#pragma once

namespace tamberlyn {

// Counts the program's detached worker threads (capture, level, transcription, downloads) so
// that the headless harness can wait for them before it exits. Costs nothing else.
class BackgroundWork {
public:
    BackgroundWork();
    ~BackgroundWork();
    BackgroundWork(const BackgroundWork&) = delete;
    BackgroundWork& operator=(const BackgroundWork&) = delete;

    // Blocks until no BackgroundWork object is alive.
    static void wait_until_idle();
};

}
