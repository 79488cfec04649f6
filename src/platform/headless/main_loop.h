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
    // Queues a closure from any thread. False, dropping the closure, once the loop has ended.
    bool post(std::function<void()> task);

    // Runs closures until quit() is called; returns its exit code. A closure that throws is noted
    // on standard error and the loop goes on.
    int run();

    // Ends the loop after the closure now running; later closures are dropped. Any thread; only
    // the first code counts.
    void quit(int code);

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    std::optional<int> m_exit_code;
};

// Threads of the shell's task runtime: each spawned task runs on a thread of its own, and the
// number still running can be waited for. Any thread may use it.
class TaskRuntime {
public:
    // Starts the task on a detached thread, or runs it on the calling thread when no thread can
    // be started. A task that throws is noted on standard error.
    void spawn(std::function<void()> task);
    // Blocks until no spawned task is running.
    void wait_until_idle();
    bool idle();

private:
    std::mutex m_mutex;
    std::condition_variable m_idle;
    int m_running = 0;
};

}
