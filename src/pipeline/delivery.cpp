#include "pipeline/delivery.h"

#include <chrono>
#include <optional>
#include <thread>

namespace tamberlyn {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds TRACKER_PERIOD{200};
// The target needs a moment to take the focus before the clipboard changes under it, the
// clipboard owner a moment before the keystroke asks for the text, and the target time to read
// the clipboard before the saved text replaces the transcription.
constexpr milliseconds AFTER_FOCUS_WAIT{20};
constexpr milliseconds AFTER_CLIPBOARD_WAIT{15};
constexpr milliseconds AFTER_KEYS_WAIT{400};

const char* const COPIED_MESSAGE = "Copied transcription to clipboard. Paste manually.";
const char* const PASTED_MESSAGE = "Transcription pasted.";

Result<std::string> copy_instead(App& app, std::string_view text)
{
    if (Status copied = copy_to_clipboard(app, text); !copied)
        return make_error(copied.error());
    return std::string(COPIED_MESSAGE);
}

// Ctrl+V: press Control, click V, release Control. Any failure returns at once; the session's
// destructor then releases whatever is still held down.
Status send_paste_keystroke(KeySession& keys)
{
    if (Status pressed = keys.press(SynthKey::Control); !pressed)
        return make_error("Key press failed: " + pressed.error());
    if (Status clicked = keys.click(SynthKey::V); !clicked)
        return make_error("Key click failed: " + clicked.error());
    if (Status released = keys.release(SynthKey::Control); !released)
        return make_error(format_key_release_error(released.error()));
    return Status::success();
}

}

void foreground_tracker_thread(App& app)
{
    const std::atomic<bool> never{false};
    track_foreground_windows(app, never);
}

void track_foreground_windows(App& app, const std::atomic<bool>& stop)
{
    while (!stop.load()) {
        const NativeWindow current = app.foreground.foreground_window();
        if (current != 0 && current != PILL_HWND.load())
            LAST_FOREGROUND_HWND.exchange(current);
        std::this_thread::sleep_for(TRACKER_PERIOD);
    }
}

std::string format_key_release_error(const std::string& description) { return "Key release failed: " + description; }

Result<std::string> deliver_text(App& app, const std::string& text, OutputMode mode, bool restore_clipboard)
{
    if (mode == OutputMode::ClipboardOnly)
        return copy_instead(app, text);

    const NativeWindow target = LAST_FOREGROUND_HWND.load();
    if (target == 0)
        return copy_instead(app, text);
    if (!app.foreground.set_foreground_window(target))
        return copy_instead(app, text);
    std::this_thread::sleep_for(AFTER_FOCUS_WAIT);

    // Whatever keeps the previous text from being read (nothing there, an image only, a busy
    // owner) simply means there is nothing to put back.
    std::optional<std::string> saved;
    if (restore_clipboard) {
        if (auto previous = app.clipboard.read_text())
            saved = std::move(previous).value();
    }

    if (Status written = app.clipboard.write_text(text); !written)
        return make_error("Failed to set clipboard: " + written.error());
    std::this_thread::sleep_for(AFTER_CLIPBOARD_WAIT);

    // The clipboard work can take a while (an owner slow to answer the read); a user who moved on
    // to another window meanwhile must not get the text typed there. The text is already on the
    // clipboard, so this is the copy path's outcome; the earlier text is not put back.
    if (app.foreground.foreground_window() != target)
        return std::string(COPIED_MESSAGE);

    auto session = app.keys.create_session();
    if (!session)
        return make_error("Failed to create the key synthesiser: " + session.error());
    if (Status typed = send_paste_keystroke(*session.value()); !typed)
        return make_error(typed.error());

    std::this_thread::sleep_for(AFTER_KEYS_WAIT);
    if (saved)
        (void)app.clipboard.write_text(*saved);
    return std::string(PASTED_MESSAGE);
}

Status copy_to_clipboard(App& app, std::string_view text)
{
    if (Status written = app.clipboard.write_text(text); !written)
        return make_error("Failed to set clipboard: " + written.error());
    return Status::success();
}

}
