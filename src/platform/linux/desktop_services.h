#pragma once

#include "desktop/services.h"
#include "desktop/shell.h"

#include <memory>

// The Linux (X11) implementations of the desktop services, made once by the desktop program after
// GTK is initialised. Each factory returns a new object that the caller owns; none returns null.
namespace tamberlyn::linux_desktop {

// The CLIPBOARD selection through GTK. Make it on the main thread. Calls from other threads are
// handed to the main thread through the shell and waited for (at most 10 s, then they fail). The
// shell is borrowed and must outlive the clipboard.
std::unique_ptr<Clipboard> make_gtk_clipboard(Shell& shell);
// Ctrl+V through XTest, in the current keyboard layout and group. Each session opens a display
// connection of its own; creating one fails when the display cannot be opened or lacks XTEST.
std::unique_ptr<KeySynthesizer> make_xtest_key_synthesizer();
// The active window through EWMH _NET_ACTIVE_WINDOW, on a display connection of its own opened on
// first use; any thread may call. Without a display the foreground window is 0 and activating
// fails.
std::unique_ptr<ForegroundWindows> make_ewmh_foreground_windows();

}
