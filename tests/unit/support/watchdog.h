#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace tamberlyn::testing {

// A limit for a wait that has no limit of its own: a thread's join, a child's exit, a blocking
// read from a pipe. When the wait has not ended within `limit`, the test program ends at once with
// a message that names the test and what it waited for. It cannot let the test go on instead: what
// it waits for may still use the test's objects. A hang then fails in seconds and says where,
// instead of holding the whole run until its outer limit.
class Watchdog {
public:
    Watchdog(std::chrono::seconds limit, std::string what)
    {
        // Outside a test (a suite's set-up or tear-down) the program's name says enough.
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string where = test ? std::string(test->test_suite_name()) + "." + test->name() + ": " : "";
        std::string message = where + what + " did not end within " + std::to_string(limit.count()) + " s\n";
        m_thread = std::thread([this, limit, message = std::move(message)] {
            std::unique_lock lock(m_mutex);
            if (m_changed.wait_for(lock, limit, [this] { return m_ended; }))
                return;
            std::fputs(message.c_str(), stderr);
            std::fflush(stderr);
            std::_Exit(EXIT_FAILURE);
        });
    }

    ~Watchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_ended = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_ended = false;
    std::thread m_thread;
};

// Runs `wait` (a call that blocks) under a Watchdog and returns what it returns.
template <typename Wait> decltype(auto) within(std::chrono::seconds limit, std::string what, Wait&& wait)
{
    Watchdog watchdog(limit, std::move(what));
    return std::forward<Wait>(wait)();
}

}
