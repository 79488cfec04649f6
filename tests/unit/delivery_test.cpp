/*
 * Tests delivery of a transcription either by copying it to the clipboard or by pasting it with
 * Ctrl+V into the last window that had the focus. A tracker stores that window in the process-wide
 * LAST_FOREGROUND_HWND, never the handle in PILL_HWND, and deliver_text reads it to choose a path:
 * with no target, or one that cannot be activated, it only copies. Otherwise it activates the
 * target, writes the clipboard, sends the keys and, when asked, puts the earlier clipboard text
 * back after a wait. Fakes record activations, key steps and clipboard writes, and wrapper
 * clipboards add write times or hooks that move the focus mid-delivery.
 */
#include "pipeline/delivery.h"

#include "support/fake_app.h"
#include "support/watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace tamberlyn;
using namespace tamberlyn::testing;
using namespace std::chrono_literals;

namespace {

const std::string COPIED = "Copied transcription to clipboard. Paste manually.";
const std::string PASTED = "Transcription pasted.";
// The exact key steps of one paste, ending in a release of every key; failure cases expect a
// prefix of this list followed by release-all.
const std::vector<std::string> FULL_PASTE = {"press Control", "click V", "release Control", "release-all"};
constexpr NativeWindow TARGET = 0x4200007;
constexpr NativeWindow PILL = 0x3a00003;

// The window handles are process-wide; every test starts from "nothing seen yet".
class Delivery : public ::testing::Test {
protected:
    // Both handles are reset so a value left by an earlier test cannot pick a target or hide the
    // pill.
    void SetUp() override
    {
        PILL_HWND.store(0);
        LAST_FOREGROUND_HWND.store(0);
    }
    // Cleared after each test too, since the handles outlive the fixture.
    void TearDown() override { SetUp(); }

    // Shortcut for the fixture's fake with the fixed text "hello world".
    Result<std::string> deliver(OutputMode mode, bool restore)
    {
        return deliver_text(fake.app, "hello world", mode, restore);
    }

    FakeApp fake;
};

std::string message_of(const Result<std::string>& result)
{
    // Maps success to its message and failure to "error: " plus the error, so both outcomes
    // compare as one string.
    return result ? result.value() : "error: " + result.error();
}

}

TEST_F(Delivery, ClipboardOnlyCopiesWithoutTouchingWindowsKeysOrTheSavedText)
{
    LAST_FOREGROUND_HWND.store(TARGET);
    fake.clipboard.text = "earlier";

    // restore=true has no effect on this path: the earlier text is replaced and only one write
    // happens.
    EXPECT_EQ(message_of(deliver(OutputMode::ClipboardOnly, true)), COPIED);
    EXPECT_EQ(fake.clipboard.text, "hello world");
    EXPECT_EQ(fake.clipboard.writes, std::vector<std::string>{"hello world"});
    EXPECT_TRUE(fake.foreground.activated.empty());
    EXPECT_TRUE(fake.keys.log.empty());
}

TEST_F(Delivery, NoTargetOrARefusedTargetTakesTheCopyPath)
{
    struct Case {
        const char* what;
        NativeWindow last;
        bool refuse;
        std::vector<NativeWindow> activated;
    };
    // In the refused case the delivery still tries to activate the target once, then falls back to
    // copying.
    const Case cases[] = {
        {"no foreground window seen yet", 0, false, {}},
        {"target cannot be brought back (closed or refused)", TARGET, true, {TARGET}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeApp local;
        local.clipboard.text = "earlier";
        local.foreground.refuse = c.refuse;
        LAST_FOREGROUND_HWND.store(c.last);

        // Each case builds fresh fakes in local; only the process-wide handle is set per case.
        EXPECT_EQ(message_of(deliver_text(local.app, "hello world", OutputMode::AutoPaste, true)), COPIED);
        EXPECT_EQ(local.clipboard.text, "hello world");
        EXPECT_EQ(local.foreground.activated, c.activated);
        EXPECT_TRUE(local.keys.log.empty());
    }
}

TEST_F(Delivery, PasteSendsCtrlVIntoTheTargetAndHandlesTheSavedText)
{
    struct Case {
        const char* what;
        bool restore;
        std::optional<std::string> before;
        std::vector<std::string> writes;
        std::string after;
    };
    // With restore on, the earlier text goes back as a second write; with no text to read there is
    // nothing to put back, and with restore off the transcription stays.
    const Case cases[] = {
        {"restore on, text on the clipboard", true, "earlier", {"hello world", "earlier"}, "earlier"},
        {"restore on, clipboard without text", true, std::nullopt, {"hello world"}, "hello world"},
        {"restore off", false, "earlier", {"hello world"}, "hello world"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeApp local;
        local.clipboard.text = c.before;
        LAST_FOREGROUND_HWND.store(TARGET);

        EXPECT_EQ(message_of(deliver_text(local.app, "hello world", OutputMode::AutoPaste, c.restore)), PASTED);
        EXPECT_EQ(local.foreground.activated, std::vector<NativeWindow>{TARGET});
        EXPECT_EQ(local.keys.log, FULL_PASTE);
        EXPECT_EQ(local.clipboard.writes, c.writes);
        EXPECT_EQ(local.clipboard.text, c.after);
    }
}

namespace {

// Notes when each write reached the clipboard, to see the waits around the keystroke.
class TimedClipboard final : public Clipboard {
public:
    explicit TimedClipboard(FakeClipboard& inner)
        : m_inner(inner)
    {
    }
    Result<std::string> read_text() override { return m_inner.read_text(); }
    Status write_text(std::string_view text) override
    {
        // The time is noted before forwarding, marking when the delivery asked for the write.
        written_at.push_back(std::chrono::steady_clock::now());
        return m_inner.write_text(text);
    }
    std::vector<std::chrono::steady_clock::time_point> written_at;

private:
    FakeClipboard& m_inner;
};

}

TEST_F(Delivery, TheSavedTextReturnsOnlyAfterTheTargetHadTimeToPaste)
{
    TimedClipboard timed(fake.clipboard);
    App app{fake.state, fake.shell,      fake.hotkeys,         fake.autostart,  timed,
            fake.keys,  fake.foreground, fake.system_settings, fake.audio_input};
    fake.clipboard.text = "earlier";
    LAST_FOREGROUND_HWND.store(TARGET);

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(message_of(deliver_text(app, "hello world", OutputMode::AutoPaste, true)), PASTED);
    ASSERT_EQ(timed.written_at.size(), 2u);
    // The transcription is written at least 20 ms after the start, and the earlier text at least
    // 415 ms after that, leaving the target time to handle the paste before the clipboard changes
    // again.
    EXPECT_GE(timed.written_at[0] - started, 20ms);
    EXPECT_GE(timed.written_at[1] - timed.written_at[0], 415ms);
}

namespace {

// Runs a hook as the delivery reads or writes the clipboard: the moment another window can take
// the focus while the delivery waits for the clipboard.
class HookedClipboard final : public Clipboard {
public:
    explicit HookedClipboard(FakeClipboard& inner)
        : m_inner(inner)
    {
    }
    Result<std::string> read_text() override
    {
        // The hook runs before the inner read, so the focus has already moved by the time the
        // delivery gets the earlier text.
        if (on_read)
            on_read();
        return m_inner.read_text();
    }
    Status write_text(std::string_view text) override
    {
        if (on_write)
            on_write();
        return m_inner.write_text(text);
    }
    std::function<void()> on_read;
    std::function<void()> on_write;

private:
    FakeClipboard& m_inner;
};

}

TEST_F(Delivery, ATargetThatLostTheFocusDuringTheClipboardWorkGetsNoKeystroke)
{
    constexpr NativeWindow OTHER = 0x4600001;
    struct Case {
        const char* what;
        bool during_read;
        NativeWindow now_active;
    };
    const Case cases[] = {
        {"the user went to another window while the earlier text was read", true, OTHER},
        {"the target closed while the earlier text was read", true, 0},
        {"another window came up while the transcription was put on the clipboard", false, OTHER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeApp local;
        HookedClipboard hooked(local.clipboard);
        App app{local.state, local.shell,      local.hotkeys,         local.autostart,  hooked,
                local.keys,  local.foreground, local.system_settings, local.audio_input};
        // Setting current changes what the fake reports as the active window; 0 means no active
        // window.
        auto move_focus = [&] { local.foreground.current = c.now_active; };
        (c.during_read ? hooked.on_read : hooked.on_write) = move_focus;
        local.clipboard.text = "earlier";
        LAST_FOREGROUND_HWND.store(TARGET);

        // After the clipboard work the delivery checks the active window again and, finding
        // anything but the target, falls back to the copy message.
        EXPECT_EQ(message_of(deliver_text(app, "hello world", OutputMode::AutoPaste, true)), COPIED);
        EXPECT_EQ(local.foreground.activated, std::vector<NativeWindow>{TARGET});  // not pulled back
        EXPECT_TRUE(local.keys.log.empty());
        EXPECT_EQ(local.clipboard.text, "hello world");  // left for the user, the earlier text not put back
        EXPECT_EQ(local.clipboard.writes, std::vector<std::string>{"hello world"});  // put there once
    }
}

TEST_F(Delivery, AClipboardThatCannotBeWrittenFailsBothPathsWithoutKeystrokes)
{
    // The full error is the clipboard's own failure text with "Failed to set clipboard: " in
    // front.
    const std::string failure = "Failed to set clipboard: The native clipboard is not accessible due to being "
                                "held by another party.";
    fake.clipboard.fail_writes_with = "The native clipboard is not accessible due to being held by another party.";
    fake.clipboard.text = "earlier";

    EXPECT_EQ(message_of(deliver(OutputMode::ClipboardOnly, false)), "error: " + failure);
    LAST_FOREGROUND_HWND.store(TARGET);
    // On the paste path the target is activated before the write fails; no keys follow and the
    // earlier text stays since nothing was written.
    EXPECT_EQ(message_of(deliver(OutputMode::AutoPaste, true)), "error: " + failure);
    EXPECT_EQ(fake.foreground.activated, std::vector<NativeWindow>{TARGET});
    EXPECT_TRUE(fake.keys.log.empty());
    EXPECT_EQ(fake.clipboard.text, "earlier");

    // copy_to_clipboard reports the same prefixed text as a Status.
    Status copied = copy_to_clipboard(fake.app, "x");
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error(), failure);
}

TEST_F(Delivery, AFailedKeystrokeLeavesTheTranscriptionAndReleasesEveryKey)
{
    struct Case {
        const char* what;
        // A pointer to a FakeKeys member, so one loop can set whichever failure field a case names
        // through local.keys.*c.failure.
        std::optional<std::string> FakeKeys::*failure;
        std::string message;
        std::vector<std::string> log;
    };
    // Each failing step leaves the steps before it in the log and is followed by release-all; a
    // failed create leaves nothing to release, so the log stays empty.
    const Case cases[] = {
        {"create", &FakeKeys::fail_create_with, "Failed to create the key synthesiser: no display", {}},
        {"press", &FakeKeys::fail_press_with, "Key press failed: no display", {"release-all"}},
        {"click", &FakeKeys::fail_click_with, "Key click failed: no display", {"press Control", "release-all"}},
        {"release",
         &FakeKeys::fail_release_with,
         "Key release failed: no display",
         {"press Control", "click V", "release-all"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeApp local;
        local.clipboard.text = "earlier";
        local.keys.*c.failure = "no display";
        LAST_FOREGROUND_HWND.store(TARGET);

        EXPECT_EQ(message_of(deliver_text(local.app, "hello world", OutputMode::AutoPaste, true)),
                  "error: " + c.message);
        EXPECT_EQ(local.keys.log, c.log);
        // After a failed keystroke the transcription stays on the clipboard and the earlier text
        // is not put back.
        EXPECT_EQ(local.clipboard.writes, std::vector<std::string>{"hello world"});
        EXPECT_EQ(local.clipboard.text, "hello world");
    }
    EXPECT_EQ(format_key_release_error("x"), "Key release failed: x");
}

TEST_F(Delivery, CopyToClipboardReplacesTheText)
{
    fake.clipboard.text = "earlier";
    // Non-ASCII UTF-8 text passes through unchanged.
    EXPECT_TRUE(copy_to_clipboard(fake.app, "ünïcode text").ok());
    EXPECT_EQ(fake.clipboard.text, "ünïcode text");
}

namespace {

// Polls every 10 ms for up to 3 s and checks once more after the deadline, so a change at the last
// moment still counts.
template <class Predicate> bool eventually(Predicate predicate)
{
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (predicate())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return predicate();
}

}

TEST_F(Delivery, TrackerRemembersTheLastForegroundWindowButNeverThePill)
{
    PILL_HWND.store(PILL);
    fake.foreground.current = PILL;
    std::atomic<bool> stop{false};
    // The tracker loops on its own thread until stop is set, reading the fake's current window.
    std::thread tracker([&] { track_foreground_windows(fake.app, stop); });

    // Two periods of the pill alone leave the target unknown.
    std::this_thread::sleep_for(450ms);
    // Still 0: the pill's handle is never stored as the target.
    EXPECT_EQ(LAST_FOREGROUND_HWND.load(), 0u);

    fake.foreground.current = TARGET;
    // Polled rather than slept once, since the tracker may take up to one period to see the
    // change.
    EXPECT_TRUE(eventually([] { return LAST_FOREGROUND_HWND.load() == TARGET; }));

    // Clicking the pill, or a moment with no active window, keeps the target.
    fake.foreground.current = PILL;
    std::this_thread::sleep_for(450ms);
    fake.foreground.current = 0;
    std::this_thread::sleep_for(450ms);
    // Neither the pill nor a 0 handle overwrites the remembered target.
    EXPECT_EQ(LAST_FOREGROUND_HWND.load(), TARGET);

    stop = true;
    // Setting stop must end the tracker's loop; the join runs through within with a 30 s limit and
    // a description.
    within(30s, "the foreground tracker after its stop", [&] { tracker.join(); });
}
