#include "base/background_work.h"

#include <condition_variable>
#include <mutex>

namespace tamberlyn {

namespace {
std::mutex g_mutex;
std::condition_variable g_idle;
int g_running = 0;
}

BackgroundWork::BackgroundWork()
{
    std::lock_guard lock(g_mutex);
    ++g_running;
}

BackgroundWork::~BackgroundWork()
{
    std::lock_guard lock(g_mutex);
    if (--g_running == 0)
        g_idle.notify_all();
}

void BackgroundWork::wait_until_idle()
{
    std::unique_lock lock(g_mutex);
    g_idle.wait(lock, [] { return g_running == 0; });
}

}
