#pragma once

#include <cstdint>

namespace tamberlyn {

// A native window: an X11 window id on Linux, an HWND on Windows; 0 means none.
using NativeWindow = std::uintptr_t;

}
