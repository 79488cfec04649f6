#pragma once

// GLib runs a thread of its own ("gmain") for desktop-entry lookups and libpulse one for its main
// loop, and each hands data to it through atomics of its own. These libraries are not
// instrumented, so ThreadSanitizer misses those hand-offs and reads each as a race. For GLib, what
// the library calls is ignored: our code never shares data with its thread. libpulse's loop lock
// is what orders our own stream state against its thread, so its locks must stay seen; only the
// accesses to a lock's own memory, which libpulse hands over through its atomics, are let pass.
// ThreadSanitizer reads these suppressions from the test program itself; include this header in
// exactly one source file of a test program that calls GLib or libpulse.
extern "C" __attribute__((used, visibility("default"))) const char* __tsan_default_suppressions()
{
    return "called_from_lib:libglib-2.0.so\n"
           "called_from_lib:libgobject-2.0.so\n"
           "called_from_lib:libgio-2.0.so\n"
           "race:pa_mutex_lock\n"
           "race:pa_mutex_unlock\n";
}
