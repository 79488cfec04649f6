/*
 * Hands closures to GLib's default main context and runs them there. Each post heap-allocates the
 * closure, GLib calls it once through run_guarded, and then it is deleted. A shared atomic flag,
 * cleared by close_main_thread_queue, makes every later post refuse and drop its closure.
 */
#include "platform/linux/main_thread.h"

#include <glib.h>

#include <atomic>
#include <cstdio>
#include <exception>

namespace tamberlyn::linux_desktop {

namespace {

std::atomic<bool> g_queue_open{true};

gboolean run_closure(gpointer data)
{
    run_guarded(*static_cast<std::function<void()>*>(data), "main-thread task");
    // Removing the source after one run makes GLib call free_closure, which deletes the closure.
    return G_SOURCE_REMOVE;
}

void free_closure(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}

bool post_to_main_thread(std::function<void()> task)
{
    if (!g_queue_open.load())
        return false;
    // Default priority, not idle priority: replies and events must not wait behind redraws.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_closure, new std::function<void()>(std::move(task)), free_closure);
    return true;
}

bool run_on_or_post_to_main_thread(std::function<void()> task)
{
    // On the loop's own thread the task runs at once, ahead of any tasks already queued.
    if (on_main_thread()) {
        task();
        return true;
    }
    return post_to_main_thread(std::move(task));
}

void close_main_thread_queue() { g_queue_open.store(false); }

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

void run_guarded(const std::function<void()>& task, const char* what)
{
    try {
        task();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tamberlyn: %s failed: %s\n", what, error.what());
    } catch (...) {
        std::fprintf(stderr, "tamberlyn: %s failed\n", what);
    }
}

}
