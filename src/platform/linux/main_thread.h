#pragma once

#include <functional>

// The one way other threads reach GTK, WebKit and the X display: a closure queued on the main
// loop. Every hand-off in the desktop program goes through here.
namespace tamberlyn::linux_desktop {

// Queues the closure on the default main context; it runs on the main thread on a later loop
// iteration, never inside this call. Returns false (and drops the closure) once the loop has ended.
bool post_to_main_thread(std::function<void()> task);

// Runs the closure at once on the main thread, or queues it there from any other thread. Returns
// false (and drops the closure) when it had to be queued and the loop has ended.
bool run_on_or_post_to_main_thread(std::function<void()> task);

// Called when the event loop has ended: later posts are refused.
void close_main_thread_queue();

// True on the thread that runs the main loop.
bool on_main_thread();

// Runs a closure handed to GLib as a C callback: nothing may escape into C, so a failure is only
// noted on standard error, naming `what` ran.
void run_guarded(const std::function<void()>& task, const char* what);

}
