#pragma once

#include "platform/services.h"
#include "platform/shell.h"

#include <memory>

// The Linux (X11) implementations of the desktop services, made once by the desktop program.
namespace tamberlyn::linux_desktop {

// The CLIPBOARD selection through GTK. Calls from other threads are handed to the main thread
// through the shell and waited for.
std::unique_ptr<Clipboard> make_gtk_clipboard(Shell& shell);
// Ctrl+V through XTest, in the current keyboard layout and group.
std::unique_ptr<KeySynthesizer> make_xtest_key_synthesizer();
// The active window through EWMH _NET_ACTIVE_WINDOW.
std::unique_ptr<ForegroundWindows> make_ewmh_foreground_windows();

}
