#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace tamberlyn::headless {

// The harness's main thread: a queue of closures run one at a time, in the order they came,
// like the desktop program's event loop. Any thread may post; only the loop's thread runs them.
class MainLoop {
public:
    // False once the loop has ended.
    bool post(std::function<void()> task);

    // Runs closures until quit() is called; returns its exit code.
    int run();

    // Ends the loop after the closure now running; later closures are dropped.
    void quit(int code);

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    std::optional<int> m_exit_code;
};

// Threads of the shell's task runtime: each spawned task runs on a thread of its own, and the
// number still running can be waited for.
class TaskRuntime {
public:
    void spawn(std::function<void()> task);
    void wait_until_idle();
    bool idle();

private:
    std::mutex m_mutex;
    std::condition_variable m_idle;
    int m_running = 0;
};

}
