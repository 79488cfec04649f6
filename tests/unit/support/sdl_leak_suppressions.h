#pragma once

// The program starts SDL's audio subsystem once and keeps it for the life of the process, as do
// the tests of its SDL audio input; the driver's device list and names are never freed. LeakSanitizer reads
// these suppressions from the test program itself; include this header in exactly one source file
// of a test program that records through SDL.
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions()
{
    return "leak:libSDL2\n";
}
