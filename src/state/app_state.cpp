/*
 * Both window handles are shared atomics that start at zero.
 */
#include "state/app_state.h"

namespace tamberlyn {

std::atomic<NativeWindow> PILL_HWND{0};
std::atomic<NativeWindow> LAST_FOREGROUND_HWND{0};

}
