/*
 * A main-thread queue of closures and a count of running task threads, each guarded by its own
 * mutex and condition variable. post appends under the lock and wakes one waiter. run sleeps until
 * there is work or an exit code, takes one closure and releases the lock before running it. quit
 * records the first code, empties the queue and wakes every waiter. TaskRuntime::spawn raises the
 * count before the thread starts and lowers it when the task ends, and wait_until_idle and idle
 * read that count.
 */
#include "platform/headless/main_loop.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>

namespace tamberlyn::headless {

namespace {

// Nothing thrown by a closure may end the harness: it is reported and the loop goes on.
void run_guarded(const std::function<void()>& task, const char* where)
{
    try {
        task();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tamberlyn-harness: %s threw: %s\n", where, error.what());
    } catch (...) {
        std::fprintf(stderr, "tamberlyn-harness: %s threw\n", where);
    }
}

}

bool MainLoop::post(std::function<void()> task)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_exit_code)
            return false;
        m_queue.push_back(std::move(task));
    }
    m_wake.notify_one();
    return true;
}

int MainLoop::run()
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_exit_code || !m_queue.empty(); });
            // The exit code is checked before the queue, so once quit has run no queued closure
            // starts, even if one was posted in between.
            if (m_exit_code)
                return *m_exit_code;
            task = std::move(m_queue.front());
            m_queue.pop_front();
        }
        // Runs outside the lock, so the closure can itself call post or quit on this loop without
        // deadlocking.
        run_guarded(task, "a main-thread closure");
    }
}

void MainLoop::quit(int code)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_exit_code)
            m_exit_code = code;
        m_queue.clear();
    }
    m_wake.notify_all();
}

void TaskRuntime::spawn(std::function<void()> task)
{
    {
        std::lock_guard lock(m_mutex);
        // Counted before the thread exists, so a wait_until_idle right after spawn cannot see zero
        // before the task has even begun.
        ++m_running;
    }
    auto finish = [this] {
        std::lock_guard lock(m_mutex);
        if (--m_running == 0)
            m_idle.notify_all();
    };
    // The task sits behind a shared pointer rather than moved into the thread lambda, so it is
    // still there for the fallback below if starting the thread throws.
    auto shared = std::make_shared<std::function<void()>>(std::move(task));
    try {
        // Nothing joins the detached thread, and finish captures this, so the TaskRuntime must
        // outlive every task still running.
        std::thread([shared, finish] {
            run_guarded(*shared, "a spawned task");
            finish();
        }).detach();
    } catch (const std::system_error& error) {
        // Every call still gets its reply: the task runs here instead.
        std::fprintf(stderr, "tamberlyn-harness: could not start a task thread: %s\n", error.what());
        run_guarded(*shared, "a spawned task");
        finish();
    }
}

void TaskRuntime::wait_until_idle()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_running == 0; });
}

bool TaskRuntime::idle()
{
    std::lock_guard lock(m_mutex);
    return m_running == 0;
}

}
