#include "base/background_work.h"

#include <condition_variable>
#include <mutex>

namespace tamberlyn {

namespace {

// Detached threads may still be finishing their work while the process runs its exit handlers,
// so the shared parts are never destroyed.
struct Tracker {
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
};

Tracker& tracker()
{
    static Tracker* const instance = new Tracker;
    return *instance;
}

}

BackgroundWork::BackgroundWork()
{
    Tracker& t = tracker();
    std::lock_guard lock(t.mutex);
    ++t.running;
}

BackgroundWork::~BackgroundWork()
{
    Tracker& t = tracker();
    std::lock_guard lock(t.mutex);
    if (--t.running == 0)
        t.idle.notify_all();
}

void BackgroundWork::wait_until_idle()
{
    Tracker& t = tracker();
    std::unique_lock lock(t.mutex);
    t.idle.wait(lock, [&t] { return t.running == 0; });
}

bool BackgroundWork::wait_until_idle_for(std::chrono::milliseconds limit)
{
    Tracker& t = tracker();
    std::unique_lock lock(t.mutex);
    return t.idle.wait_for(lock, limit, [&t] { return t.running == 0; });
}

}
