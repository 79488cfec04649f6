/*
 * Fakes for each platform interface the App uses. Scripted inputs, failure switches and records
 * are public fields that a test sets before acting and reads afterwards. FakeShell and
 * FakeClipboard guard some fields with a public mutex; FakeShell's events() and events_named()
 * take it for the caller. FakeApp owns one of each fake plus an AppState and builds an App over
 * them.
 */
#pragma once

#include "state/app.h"
#include "support/fake_audio_input.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tamberlyn::testing {

// In-memory desktop for unit tests: records events and desktop effects, runs main-thread
// hand-offs and tasks when drain() is called.
struct RecordedEvent {
    std::string name;
    std::string payload;
};

class FakeShell final : public Shell {
public:
    Status emit_event(std::string_view name, std::string_view payload) override;
    bool run_on_main_thread(std::function<void()> task) override;
    void spawn_task(std::function<void()> task) override;
    bool window_exists(std::string_view label) override;
    Status show_window(std::string_view label) override;
    Status hide_window(std::string_view label) override;
    Status focus_window(std::string_view label) override;
    Status create_window(const WindowOptions& options) override;
    NativeWindow native_window(std::string_view label) override;
    Status build_tray(const std::vector<TrayMenuEntry>& menu, const IconImage& icon, std::string_view tooltip,
                      std::function<void(std::string_view)> on_menu) override;
    void exit(int code) override;
    std::optional<std::filesystem::path> resource_dir() override;

    // Runs queued main-thread closures and tasks until none are left.
    void drain();
    std::vector<RecordedEvent> events();
    std::vector<RecordedEvent> events_named(std::string_view name);

    // Guards recorded and queued only; the window, focus, tray and exit fields are not covered.
    std::mutex mutex;
    std::vector<RecordedEvent> recorded;
    std::deque<std::function<void()>> queued;
    // The transparent std::less<> lets find() take a string_view label without building a
    // std::string.
    std::map<std::string, bool, std::less<>> windows;  // label -> visible
    std::vector<WindowOptions> created;
    std::vector<std::string> focused;
    std::vector<TrayMenuEntry> tray_menu;
    // A test can call this with a string itself to act as a menu choice.
    std::function<void(std::string_view)> tray_handler;
    // Stays empty until exit() is called, so a test can tell no exit apart from exit code zero.
    std::optional<int> exit_code;
    // Returned as is by resource_dir(); empty unless a test sets it.
    std::optional<std::filesystem::path> resources;
    // When set, build_tray fails and keeps any earlier menu and handler.
    bool fail_tray = false;
};

class FakeHotkeys final : public HotkeyFacility {
public:
    Status unregister_all() override;
    Status register_hotkey(const ParsedHotkey& hotkey, std::function<void(HotkeyEvent)> handler) override;

    // Empty before any successful registration and after unregister_all().
    std::optional<ParsedHotkey> registered;
    // A test can call this with a HotkeyEvent to act as the system delivering one.
    std::function<void(HotkeyEvent)> handler;
    std::vector<ParsedHotkey> taken_by_others;  // combinations another program holds
};

class FakeAutostart final : public AutostartFacility {
public:
    Result<bool> is_enabled() override;
    Status enable() override;
    Status disable() override;

    bool enabled = false;
    // When set, every call returns this message as its error.
    std::optional<std::string> fail_with;
};

class FakeClipboard final : public Clipboard {
public:
    Result<std::string> read_text() override;
    Status write_text(std::string_view text) override;

    std::mutex mutex;
    // Empty means read_text() fails.
    std::optional<std::string> text;
    std::vector<std::string> writes;
    std::optional<std::string> fail_writes_with;
};

class FakeKeys final : public KeySynthesizer {
public:
    Result<std::unique_ptr<KeySession>> create_session() override;

    std::mutex mutex;
    std::vector<std::string> log;  // "press Control", "click V", "release Control", "release-all"
    std::optional<std::string> fail_press_with;
    std::optional<std::string> fail_click_with;
    std::optional<std::string> fail_release_with;
    // Each fail_* field makes its step fail with that message, and the step then logs nothing.
    std::optional<std::string> fail_create_with;
};

class FakeForeground final : public ForegroundWindows {
public:
    NativeWindow foreground_window() override { return current; }
    bool set_foreground_window(NativeWindow window) override;

    // Atomic, unlike the other fields, so it can be read and written from different threads
    // without a lock.
    std::atomic<NativeWindow> current{0};
    // When set, set_foreground_window still records the attempt but returns false and leaves
    // current unchanged.
    bool refuse = false;
    std::vector<NativeWindow> activated;
};

class FakeSystemSettings final : public SystemSettings {
public:
    void open_microphone_settings() override { ++opened; }
    // Counts the calls of open_microphone_settings().
    int opened = 0;
};

// A whole application over fakes, with its own AppState.
struct FakeApp {
    explicit FakeApp(AppSettings settings = {}, bool gpu = false);

    AppState state;
    FakeShell shell;
    FakeHotkeys hotkeys;
    FakeAutostart autostart;
    FakeClipboard clipboard;
    FakeKeys keys;
    FakeForeground foreground;
    FakeSystemSettings system_settings;
    FakeAudioInput audio_input;
    // Must stay last. It is built from references to every member above, so those must be
    // constructed first, and it is destroyed before them.
    App app;
};

}
