#pragma once

#include "desktop/services.h"
#include "platform/headless/protocol_output.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// In-memory desktop services of the headless harness. Each effect that a real desktop would show
// is written as a {"desktop": ...} line instead. Each keeps a reference to the output, which must
// outlive it.
namespace tamberlyn::headless {

// Holds at most one hotkey. Combinations listed in TAMBERLYN_HARNESS_TAKEN_HOTKEYS (hotkey texts
// separated by "|") behave as if another program held them: registering one fails with
// "HotKey already registered: <combination>". Main thread only.
class HarnessHotkeys final : public HotkeyFacility {
public:
    explicit HarnessHotkeys(ProtocolOutput& output);

    Status unregister_all() override;
    Status register_hotkey(const ParsedHotkey& hotkey, std::function<void(HotkeyEvent)> handler) override;

    // Delivers an event to the registered handler; false when none is registered. Main thread only.
    bool deliver(HotkeyEvent event);

private:
    ProtocolOutput& m_output;
    std::vector<ParsedHotkey> m_taken;
    std::optional<ParsedHotkey> m_registered;
    std::function<void(HotkeyEvent)> m_handler;
};

// Starts with the text of TAMBERLYN_HARNESS_CLIPBOARD when that is set, else empty; reading an
// empty clipboard fails with "The clipboard is empty.". Any thread may call.
class HarnessClipboard final : public Clipboard {
public:
    explicit HarnessClipboard(ProtocolOutput& output);

    Result<std::string> read_text() override;
    Status write_text(std::string_view text) override;

private:
    ProtocolOutput& m_output;
    std::mutex m_mutex;
    std::optional<std::string> m_text;
};

// Sessions that write each key action as a line; they never fail.
class HarnessKeys final : public KeySynthesizer {
public:
    explicit HarnessKeys(ProtocolOutput& output)
        : m_output(output)
    {
    }
    Result<std::unique_ptr<KeySession>> create_session() override;

private:
    ProtocolOutput& m_output;
};

// The foreground is another application's window (FOREGROUND_WINDOW) until something activates
// a different one. Activating always succeeds.
class HarnessForeground final : public ForegroundWindows {
public:
    static constexpr NativeWindow FOREGROUND_WINDOW = 1000;

    explicit HarnessForeground(ProtocolOutput& output)
        : m_output(output)
    {
    }
    NativeWindow foreground_window() override { return m_current; }
    bool set_foreground_window(NativeWindow window) override;

private:
    ProtocolOutput& m_output;
    std::atomic<NativeWindow> m_current{FOREGROUND_WINDOW};
};

class HarnessSystemSettings final : public SystemSettings {
public:
    explicit HarnessSystemSettings(ProtocolOutput& output)
        : m_output(output)
    {
    }
    void open_microphone_settings() override;

private:
    ProtocolOutput& m_output;
};

}
