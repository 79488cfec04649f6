/*
 * Test doubles for the platform facilities the App uses. FakeShell records emitted events and
 * window, tray and exit effects, and holds main-thread closures and spawned tasks until drain()
 * runs them. The hotkey, autostart, clipboard, key and foreground fakes keep public fields that
 * both script failures and record what happened. A failure is chosen by setting an optional
 * message; the matching call then returns that message as its error and changes no state. FakeApp
 * wires every fake and an AppState into one App, so a test drives the App and then reads the
 * fakes' fields.
 */
#include "support/fake_app.h"

namespace tamberlyn::testing {

Status FakeShell::emit_event(std::string_view name, std::string_view payload)
{
    // The mutex guards recorded and queued, so events emitted from other threads can be recorded
    // while a test reads them.
    std::lock_guard lock(mutex);
    recorded.push_back({std::string(name), std::string(payload)});
    return Status::success();
}

bool FakeShell::run_on_main_thread(std::function<void()> task)
{
    std::lock_guard lock(mutex);
    // The task is not run here. It waits in queued until drain(), so the test decides when
    // main-thread work happens. The hand-off is always accepted.
    queued.push_back(std::move(task));
    return true;
}

// Spawned tasks share the main-thread queue, so drain() runs both kinds in one first-in, first-out
// order.
void FakeShell::spawn_task(std::function<void()> task) { run_on_main_thread(std::move(task)); }

void FakeShell::drain()
{
    // Each task is taken under the lock but run unlocked. A task may therefore queue more work
    // without deadlocking, and this loop runs that work too. The loop returns only when it finds
    // the queue empty.
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex);
            if (queued.empty())
                return;
            task = std::move(queued.front());
            queued.pop_front();
        }
        task();
    }
}

std::vector<RecordedEvent> FakeShell::events()
{
    std::lock_guard lock(mutex);
    // Returns a copy, so the caller can iterate while other threads keep emitting.
    return recorded;
}

std::vector<RecordedEvent> FakeShell::events_named(std::string_view name)
{
    std::lock_guard lock(mutex);
    std::vector<RecordedEvent> out;
    for (const auto& event : recorded)
        if (event.name == name)
            out.push_back(event);
    return out;
}

// Unlike the events and the queue, windows, created and focused are read and written without the
// mutex.
bool FakeShell::window_exists(std::string_view label) { return windows.find(label) != windows.end(); }

Status FakeShell::show_window(std::string_view label)
{
    // Showing or hiding an unknown label succeeds silently and creates nothing; only create_window
    // adds labels.
    if (auto it = windows.find(label); it != windows.end())
        it->second = true;
    return Status::success();
}

Status FakeShell::hide_window(std::string_view label)
{
    if (auto it = windows.find(label); it != windows.end())
        it->second = false;
    return Status::success();
}

Status FakeShell::focus_window(std::string_view label)
{
    // Every focus request is recorded in call order, even for labels that do not exist.
    focused.emplace_back(label);
    return Status::success();
}

Status FakeShell::create_window(const WindowOptions& options)
{
    created.push_back(options);
    // A new window starts visible. Creating an existing label again sets it visible and appends a
    // second entry to created.
    windows[options.label] = true;
    return Status::success();
}

// Every existing window gets the same nonzero handle and a missing one gets zero, so tests cannot
// tell windows apart by handle.
NativeWindow FakeShell::native_window(std::string_view label) { return window_exists(label) ? 0x1000 : 0; }

Status FakeShell::build_tray(const std::vector<TrayMenuEntry>& menu, const IconImage&, std::string_view,
                             std::function<void(std::string_view)> on_menu)
{
    // With fail_tray set, the previous menu and handler are kept.
    if (fail_tray)
        return make_error("tray icon could not be created");
    tray_menu = menu;
    tray_handler = std::move(on_menu);
    return Status::success();
}

// Only records the code; the test process keeps running.
void FakeShell::exit(int code) { exit_code = code; }

std::optional<std::filesystem::path> FakeShell::resource_dir() { return resources; }

Status FakeHotkeys::unregister_all()
{
    registered.reset();
    handler = nullptr;
    return Status::success();
}

Status FakeHotkeys::register_hotkey(const ParsedHotkey& hotkey, std::function<void(HotkeyEvent)> on_event)
{
    // A hotkey equal to any entry of taken_by_others fails, and the previous registration stays in
    // place.
    for (const auto& taken : taken_by_others)
        if (taken == hotkey)
            return make_error("HotKey already registered: " + hotkey.key);
    // Only one hotkey is held at a time; a new registration replaces the old one without an
    // unregister_all().
    registered = hotkey;
    handler = std::move(on_event);
    return Status::success();
}

Result<bool> FakeAutostart::is_enabled()
{
    // With fail_with set, all three calls fail alike, and enable() and disable() leave enabled
    // unchanged.
    if (fail_with)
        return make_error(*fail_with);
    return enabled;
}

Status FakeAutostart::enable()
{
    if (fail_with)
        return make_error(*fail_with);
    enabled = true;
    return Status::success();
}

Status FakeAutostart::disable()
{
    if (fail_with)
        return make_error(*fail_with);
    enabled = false;
    return Status::success();
}

Result<std::string> FakeClipboard::read_text()
{
    std::lock_guard lock(mutex);
    // An unset text is a failure, which is not the same as an empty string that was written.
    if (!text)
        return make_error(
            "The clipboard contents were not available in the requested format or the clipboard is empty.");
    return *text;
}

Status FakeClipboard::write_text(std::string_view new_text)
{
    std::lock_guard lock(mutex);
    // A failing write leaves both text and writes unchanged.
    if (fail_writes_with)
        return make_error(*fail_writes_with);
    text = std::string(new_text);
    // writes keeps every successful write in order, while text holds only the latest.
    writes.emplace_back(new_text);
    return Status::success();
}

namespace {

// The session that FakeKeys hands out. It holds a reference to that FakeKeys, which must outlive
// it.
class FakeKeySession final : public KeySession {
public:
    explicit FakeKeySession(FakeKeys& keys)
        : m_keys(keys)
    {
    }
    // Logs release-all on destruction, even after failed actions, so a test can check that the
    // session ended after its keystrokes.
    ~FakeKeySession() override { note("release-all"); }

    Status press(SynthKey key) override { return act("press", key, m_keys.fail_press_with); }
    Status click(SynthKey key) override { return act("click", key, m_keys.fail_click_with); }
    Status release(SynthKey key) override { return act("release", key, m_keys.fail_release_with); }

private:
    Status act(const char* verb, SynthKey key, const std::optional<std::string>& failure)
    {
        // A failed action adds nothing to the log.
        if (failure)
            return make_error(*failure);
        // Any key other than Control is logged as V.
        note(std::string(verb) + (key == SynthKey::Control ? " Control" : " V"));
        return Status::success();
    }
    void note(std::string entry)
    {
        // Takes the owning FakeKeys' mutex, so lines from several sessions or threads are appended
        // one at a time.
        std::lock_guard lock(m_keys.mutex);
        m_keys.log.push_back(std::move(entry));
    }

    FakeKeys& m_keys;
};

}

Result<std::unique_ptr<KeySession>> FakeKeys::create_session()
{
    // No session is made, so no release-all is logged either.
    if (fail_create_with)
        return make_error(*fail_create_with);
    return std::unique_ptr<KeySession>(std::make_unique<FakeKeySession>(*this));
}

bool FakeForeground::set_foreground_window(NativeWindow window)
{
    activated.push_back(window);
    if (refuse)
        return false;
    current = window;
    return true;
}

// Members are built in declaration order, with app last, so every fake and the state that App is
// given already exist.
FakeApp::FakeApp(AppSettings settings, bool gpu)
    : state(std::move(settings), gpu)
    , app{state, shell, hotkeys, autostart, clipboard, keys, foreground, system_settings, audio_input}
{
}

}
