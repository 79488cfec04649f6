#pragma once

#include "audio/audio_input.h"
#include "desktop/services.h"
#include "desktop/shell.h"
#include "state/app_state.h"

namespace tamberlyn {

// How the pieces fit together, one folder a level, each including only the ones below it:
//
//   platform/linux (the desktop program), platform/headless (the harness)
//       the two programs: each makes the shell and the services, bundles them with the state
//       in an App and hands that to the core; platform/linux/services holds the desktop
//       services that both use
//   config (the compiled-in shell configuration and the embedded page)
//   main (commands, start-up, settings store, hotkey, tray)
//   pipeline (recording control, transcription worker, text delivery)
//   whisper (the speech engine)
//   models (catalogue, models folder, download)
//   state (this handle, AppState, the engine's state, settings, status, history, logs)
//   audio (the recorder, the AudioInput interface and its libpulse and SDL implementations) and
//   desktop (services.h and shell.h, the interfaces to the desktop)
//   base (JSON, atomic files, guarded cells, results, clocks, text rules, background threads)
//
// `AppState` is the one shared state: one lock per field, taken only to copy or write it. The
// `Shell` (windows, pages, tray, the main thread's event loop) and the services of
// desktop/services.h (hotkey, start at login, clipboard, keys, foreground window, system
// settings) are interfaces: platform/linux implements them with GTK, WebKitGTK and X11,
// platform/headless with in-memory stand-ins. The microphone is one more interface, `AudioInput`
// (audio/audio_input.h), which both programs take from audio/system_audio_input.h. The core calls
// them only through this handle.
// Work reaches the main thread through `Shell::run_on_main_thread` and nothing else.
//
// The application handle: the shared state and every desktop service, chosen once at start-up.
// It is a bundle of references; the program that made it owns what they point to for the life
// of the process, so copies of the handle may go to other threads.
struct App {
    AppState& state;
    Shell& shell;
    HotkeyFacility& hotkeys;
    AutostartFacility& autostart;
    Clipboard& clipboard;
    KeySynthesizer& keys;
    ForegroundWindows& foreground;
    SystemSettings& system_settings;
    AudioInput& audio_input;
};

}
