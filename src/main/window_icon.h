#pragma once

#include "desktop/shell.h"

namespace tamberlyn {

// The one built-in 16 x 16 image both windows and the tray icon use. Static: the reference and
// its pixels stay valid for the life of the process.
const IconImage& default_window_icon();

}
