#include "platform/headless/harness_desktop.h"

#include "base/json_writer.h"
#include "main/hotkey.h"

#include <cstdlib>

namespace tamberlyn::headless {

namespace {

// Modifiers are listed in a fixed order, each followed by "+", then the key; Control and Shift
// with key "K" give "Control+Shift+K".
std::string describe(const ParsedHotkey& hotkey)
{
    std::string text;
    for (auto [held, name] : {std::pair{hotkey.control, "Control"}, std::pair{hotkey.alt, "Alt"},
                              std::pair{hotkey.shift, "Shift"}, std::pair{hotkey.super, "Super"}})
        if (held)
            text += std::string(name) + "+";
    return text + hotkey.key;
}

void write_desktop(ProtocolOutput& output, const char* what)
{
    JsonWriter line;
    line.begin_object().key("desktop").string(what).end_object();
    output.write_line(line.text());
}

// Any key other than Control is written as "V".
const char* key_name(SynthKey key) { return key == SynthKey::Control ? "Control" : "V"; }

class HarnessKeySession final : public KeySession {
public:
    explicit HarnessKeySession(ProtocolOutput& output)
        : m_output(output)
    {
    }

    // Like the real synthesiser, ending the session lets go of every key still held.
    ~HarnessKeySession() override
    {
        // Only keys still marked held get a release line, so a session whose keys were all
        // released writes nothing here.
        for (SynthKey key : {SynthKey::V, SynthKey::Control})
            if (m_held[static_cast<int>(key)])
                (void)release(key);
    }

    Status press(SynthKey key) override
    {
        // The key is marked held before its line is written; act never fails, so the mark always
        // matches the output.
        m_held[static_cast<int>(key)] = true;
        return act("press", key);
    }
    // A click leaves the held state alone, being a press and release in one action.
    Status click(SynthKey key) override { return act("click", key); }
    Status release(SynthKey key) override
    {
        // Clearing the mark means the destructor will not release this key a second time.
        m_held[static_cast<int>(key)] = false;
        return act("release", key);
    }

private:
    Status act(const char* action, SynthKey key)
    {
        JsonWriter line;
        line.begin_object()
            .key("desktop")
            .string("key")
            .key("action")
            .string(action)
            .key("key")
            .string(key_name(key))
            .end_object();
        m_output.write_line(line.text());
        return Status::success();
    }

    ProtocolOutput& m_output;
    bool m_held[2] = {false, false};
};

}

HarnessHotkeys::HarnessHotkeys(ProtocolOutput& output)
    : m_output(output)
{
    // For example "Control+K|Alt+F4" yields two taken combinations. A segment parse_hotkey rejects
    // is skipped without notice, and a trailing "|" ends the loop.
    const char* taken = std::getenv("TAMBERLYN_HARNESS_TAKEN_HOTKEYS");
    std::string_view list = taken ? taken : "";
    while (!list.empty()) {
        auto bar = list.find('|');
        if (auto parsed = parse_hotkey(list.substr(0, bar)))
            m_taken.push_back(*parsed);
        list = bar == std::string_view::npos ? std::string_view() : list.substr(bar + 1);
    }
}

Status HarnessHotkeys::unregister_all()
{
    // With the handler cleared, deliver returns false until something registers again.
    m_registered.reset();
    m_handler = nullptr;
    return Status::success();
}

Status HarnessHotkeys::register_hotkey(const ParsedHotkey& hotkey, std::function<void(HotkeyEvent)> handler)
{
    // This check runs before anything is replaced, so a refused registration keeps the previous
    // hotkey and handler.
    for (const auto& taken : m_taken)
        if (taken == hotkey)
            return make_error("HotKey already registered: " + describe(hotkey));
    // A successful registration replaces any earlier one without unregistering it; only one is
    // ever held.
    m_registered = hotkey;
    m_handler = std::move(handler);

    JsonWriter line;
    line.begin_object()
        .key("desktop")
        .string("hotkey-registered")
        .key("control")
        .boolean(hotkey.control)
        .key("alt")
        .boolean(hotkey.alt)
        .key("shift")
        .boolean(hotkey.shift)
        .key("super")
        .boolean(hotkey.super)
        .key("key")
        .string(hotkey.key)
        .end_object();
    m_output.write_line(line.text());
    return Status::success();
}

bool HarnessHotkeys::deliver(HotkeyEvent event)
{
    if (!m_handler)
        return false;
    // A copy: the handler may register another hotkey and so replace itself.
    auto handler = m_handler;
    handler(event);
    return true;
}

HarnessClipboard::HarnessClipboard(ProtocolOutput& output)
    : m_output(output)
{
    // A variable set to an empty string gives an empty text that reads successfully, unlike an
    // unset variable, whose reads fail.
    if (const char* initial = std::getenv("TAMBERLYN_HARNESS_CLIPBOARD"))
        m_text = initial;
}

Result<std::string> HarnessClipboard::read_text()
{
    std::lock_guard lock(m_mutex);
    if (!m_text)
        return make_error("The clipboard is empty.");
    return *m_text;
}

Status HarnessClipboard::write_text(std::string_view text)
{
    {
        std::lock_guard lock(m_mutex);
        // The lock is released before the output is written, so the protocol line is not produced
        // under the clipboard mutex.
        m_text = std::string(text);
    }
    JsonWriter line;
    line.begin_object().key("desktop").string("clipboard-set").key("text").string(text).end_object();
    m_output.write_line(line.text());
    return Status::success();
}

Result<std::unique_ptr<KeySession>> HarnessKeys::create_session()
{
    // Each call gets a fresh session with no keys held, sharing nothing but the output.
    return std::unique_ptr<KeySession>(std::make_unique<HarnessKeySession>(m_output));
}

bool HarnessForeground::set_foreground_window(NativeWindow window)
{
    // The window number goes into the line as a raw JSON number, not a string.
    m_current = window;
    JsonWriter line;
    line.begin_object()
        .key("desktop")
        .string("window-activated")
        .key("window")
        .raw(std::to_string(window))
        .end_object();
    m_output.write_line(line.text());
    return true;
}

void HarnessSystemSettings::open_microphone_settings() { write_desktop(m_output, "open-microphone-settings"); }

}
