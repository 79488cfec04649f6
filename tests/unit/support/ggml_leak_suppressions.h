#pragma once

// ggml's Vulkan backend registers its devices once per process and never frees their names and
// descriptions. LeakSanitizer reads these suppressions from the test program itself; include this
// header in exactly one source file of a test program that probes ggml's devices.
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions()
{
    return "leak:ggml_backend_vk_reg_get_device\n";
}
