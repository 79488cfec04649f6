/*
 * Checks the tray menu, the default icon, the control window, setup_app and start_core against
 * FakeApp, which records shell actions, windows, events and hotkeys. Tray ids must match exactly,
 * and control-window work only happens when the shell's main-thread queue is drained; an already
 * open window is focused instead of recreated. In setup_app, hotkey and model pre-load failures
 * are only logged and start-up carries on. A tray failure, by contrast, ends setup before the pill
 * handle is recorded and before the ready status is sent. start_core falls back to default
 * settings when the settings file is bad, without rewriting the file or writing a log.
 */
#include "main/startup.h"
#include "main/tray_menu.h"
#include "main/window_icon.h"

#include "support/fake_app.h"
#include "support/ggml_leak_suppressions.h"
#include "support/log_lines.h"
#include "support/temp_config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <utility>

using namespace tamberlyn;
using namespace tamberlyn::testing;

namespace {

// Reduces each menu entry to its id and text, so a separator shows up as a pair of empty strings.
std::vector<std::pair<std::string, std::string>> entries_of(const std::vector<TrayMenuEntry>& menu)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& entry : menu)
        out.emplace_back(entry.id, entry.text);
    return out;
}

}

TEST(TrayMenu, HasItsSixEntriesAndIsBuiltWithTheDefaultIconAndTheHandler)
{
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"settings", "Tamberlyn Control..."},
        {"", ""},
        {"show", "Show Pill"},
        {"hide", "Hide Pill"},
        {"", ""},
        {"quit", "Quit"},
    };
    EXPECT_EQ(entries_of(tray_menu_entries()), expected);

    FakeApp fake;
    // build_tray installs the menu and a click handler in the shell. Sending "quit" through that
    // handler sets exit code 0.
    ASSERT_TRUE(build_tray(fake.app));
    EXPECT_EQ(entries_of(fake.shell.tray_menu), expected);
    ASSERT_TRUE(fake.shell.tray_handler);
    fake.shell.tray_handler("quit");
    EXPECT_EQ(fake.shell.exit_code, 0);

    // With the fake shell refusing to make a tray, build_tray returns a failed status carrying the
    // shell's message.
    fake.shell.fail_tray = true;
    Status failed = build_tray(fake.app);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "tray icon could not be created");
}

// The tray and both windows show this picture, so it must be the application icon at 16 pixels:
// a navy square with transparent corners and a half-transparent rim, the violet microphone and the
// coral dot of the badge.
TEST(TrayMenu, DefaultIconIsTheApplicationIconAtSixteenPixels)
{
    const IconImage& icon = default_window_icon();
    ASSERT_EQ(icon.width, 16);
    ASSERT_EQ(icon.height, 16);
    ASSERT_NE(icon.rgba, nullptr);
    // Returns a pointer to the four RGBA bytes of a pixel in row-major order. For example, (8, 0)
    // is at byte offset (0*16+8)*4 = 32, and index 3 of that is the alpha.
    auto pixel = [&](int x, int y) { return icon.rgba + (y * 16 + x) * 4; };

    for (auto [x, y] : {std::pair{0, 0}, {15, 0}, {0, 15}, {15, 15}})
        EXPECT_LE(pixel(x, y)[3], 16) << "corner " << x << "," << y;
    // The midpoints of the rim must have an alpha between 97 and 177, which is 137 plus or minus
    // 40.
    EXPECT_NEAR(pixel(0, 8)[3], 137, 40);
    EXPECT_NEAR(pixel(8, 0)[3], 137, 40);

    auto has_colour = [&](int r, int g, int b) {
        for (int i = 0; i < 16 * 16; ++i) {
            const std::uint8_t* p = icon.rgba + i * 4;
            // Each channel must be within 24 of the wanted colour and the alpha above 200, so
            // faint edge pixels never count as a match.
            if (std::abs(p[0] - r) <= 24 && std::abs(p[1] - g) <= 24 && std::abs(p[2] - b) <= 24 && p[3] > 200)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(has_colour(132, 96, 255)) << "no microphone violet";
    EXPECT_TRUE(has_colour(243, 128, 131)) << "no coral badge";
    EXPECT_TRUE(has_colour(23, 31, 57)) << "no navy background";
}

TEST(TrayMenu, HandlerShowsHidesQuitsAndOpensOnExactIdsOnly)
{
    FakeApp fake;
    // Without a pill window, show and hide do nothing at all.
    tray_menu_handler(fake.app, "show");
    // Neither call adds an entry to the window map.
    tray_menu_handler(fake.app, "hide");
    EXPECT_TRUE(fake.shell.windows.empty());

    fake.shell.windows["pill"] = true;
    tray_menu_handler(fake.app, "hide");
    EXPECT_FALSE(fake.shell.windows["pill"]);
    // Hiding an already hidden pill leaves it hidden.
    tray_menu_handler(fake.app, "hide");
    EXPECT_FALSE(fake.shell.windows["pill"]);
    tray_menu_handler(fake.app, "show");
    EXPECT_TRUE(fake.shell.windows["pill"]);

    // Near-miss ids do nothing at all: different case, extra spaces, an empty id, a suffix or
    // other words. There is no exit, no window is created, and the pill stays shown.
    for (const char* id : {"Quit", "QUIT", "quit ", " quit", "", "settings2", "Show", "exit"})
        tray_menu_handler(fake.app, id);
    EXPECT_FALSE(fake.shell.exit_code.has_value());
    EXPECT_TRUE(fake.shell.created.empty());
    EXPECT_TRUE(fake.shell.windows["pill"]);

    tray_menu_handler(fake.app, "settings");
    ASSERT_EQ(fake.shell.created.size(), 1u);
    // The settings entry opens the control window with no tab in its URL.
    EXPECT_EQ(fake.shell.created[0].url, "index.html#settings");

    tray_menu_handler(fake.app, "quit");
    EXPECT_EQ(fake.shell.exit_code, 0);
}

TEST(ControlWindow, UrlCarriesTheTabUnchanged)
{
    // The tab is appended after "?tab=" with no escaping. An empty tab still adds "?tab=", while
    // no tab adds nothing.
    const std::pair<std::optional<std::string>, const char*> cases[] = {
        {std::nullopt, "index.html#settings"},
        {"history", "index.html#settings?tab=history"},
        {"", "index.html#settings?tab="},
        {"a&b c#d", "index.html#settings?tab=a&b c#d"},
    };
    for (const auto& [tab, url] : cases)
        EXPECT_EQ(control_window_url(tab), url);
}

TEST(ControlWindow, OptionsAreAFixedFramelessTransparentCentredWindow)
{
    WindowOptions options = control_window_options(std::string("about"));
    EXPECT_EQ(options.label, "settings");
    EXPECT_EQ(options.url, "index.html#settings?tab=about");
    EXPECT_EQ(options.title, "Tamberlyn");
    EXPECT_EQ(options.width, 480);
    EXPECT_EQ(options.height, 640);
    EXPECT_FALSE(options.resizable);
    EXPECT_TRUE(options.transparent);
    EXPECT_FALSE(options.decorations);
    EXPECT_TRUE(options.centred);
}

TEST(ControlWindow, AnOpenWindowIsOnlyFocusedAndKeepsItsTab)
{
    FakeApp fake;
    // The request is queued, and the window appears only when drain runs the queued main-thread
    // work.
    open_control(fake.app, std::string("history"));
    // The work waits for the main thread.
    EXPECT_TRUE(fake.shell.created.empty());
    fake.shell.drain();
    ASSERT_EQ(fake.shell.created.size(), 1u);
    EXPECT_EQ(fake.shell.created[0].url, "index.html#settings?tab=history");
    // A newly created window is not also focused.
    EXPECT_TRUE(fake.shell.focused.empty());

    // The window is already open, so neither this request nor the tray's settings entry creates
    // another one. Each of them focuses it, and the window keeps its first "history" URL.
    open_control(fake.app, std::string("models"));
    fake.shell.drain();
    tray_menu_handler(fake.app, "settings");
    EXPECT_EQ(fake.shell.created.size(), 1u);
    EXPECT_EQ(fake.shell.focused, (std::vector<std::string>{"settings", "settings"}));
}

namespace {

// The foreground tracker that setup_app starts runs for the life of the process, so the
// application it watches must live as long: these fakes are kept until the process ends.
FakeApp& lasting_app(AppSettings settings = {})
{
    // The vector is allocated once and never destroyed, so the fakes outlive static destruction.
    // Each call appends a new fake whose pill window is shown.
    static std::vector<std::unique_ptr<FakeApp>>* apps = new std::vector<std::unique_ptr<FakeApp>>();
    apps->push_back(std::make_unique<FakeApp>(std::move(settings)));
    apps->back()->shell.windows["pill"] = true;
    return *apps->back();
}

std::vector<std::pair<std::string, std::string>> statuses(FakeApp& fake)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& event : fake.shell.events_named("app-status")) {
        // Parses each app-status payload and keeps its state and message.
        auto payload = nlohmann::json::parse(event.payload);
        out.emplace_back(payload["state"], payload["message"]);
    }
    return out;
}

// A successful start-up sends exactly one status.
const std::vector<std::pair<std::string, std::string>> READY = {{"idle", "Tamberlyn ready."}};

}

TEST(SetupApp, RegistersTheHotkeyBuildsTheTrayRecordsThePillAndReportsReady)
{
    TempConfigDir config;
    FakeApp& fake = lasting_app();
    fake.shell.resources = config.path() / "resources";
    // The global handle is reset so the test sees only what this setup_app call stores.
    PILL_HWND = 0;

    ASSERT_TRUE(setup_app(fake.app, "CommandOrControl+Shift+Space"));
    EXPECT_EQ(fake.state.resource_dir.get(), config.path() / "resources");
    ASSERT_TRUE(fake.hotkeys.registered.has_value());
    // Only the key part of the accelerator is checked, which is "Space".
    EXPECT_EQ(fake.hotkeys.registered->key, "Space");
    EXPECT_EQ(fake.shell.tray_menu.size(), 6u);
    EXPECT_EQ(PILL_HWND.load(), fake.shell.native_window("pill"));
    EXPECT_EQ(statuses(fake), READY);
    EXPECT_EQ(log_messages(config.path() / "app.log"),
              std::vector<std::string>{"Registered hotkey CommandOrControl+Shift+Space"});
}

TEST(SetupApp, AHotkeyThatCannotBeRegisteredIsLoggedAndStartUpGoesOn)
{
    struct Case {
        const char* hotkey;
        const char* log;
    };
    // Ctrl+Return is rejected as invalid. Alt+Space collides with the Space hotkey that the fake
    // marks as taken by another program. In both cases setup still succeeds, builds the tray and
    // reports ready.
    const Case cases[] = {
        {"Ctrl+Return", "Initial hotkey registration failed: Invalid hotkey: Ctrl+Return"},
        {"Alt+Space",
         "Initial hotkey registration failed: Failed to register hotkey 'Alt+Space': HotKey already registered: Space"},
    };
    for (const auto& c : cases) {
        TempConfigDir config;
        FakeApp& fake = lasting_app();
        fake.hotkeys.taken_by_others.push_back(ParsedHotkey{false, true, false, false, "Space"});
        ASSERT_TRUE(setup_app(fake.app, c.hotkey)) << c.hotkey;
        EXPECT_FALSE(fake.hotkeys.registered.has_value()) << c.hotkey;
        EXPECT_EQ(fake.shell.tray_menu.size(), 6u) << c.hotkey;
        EXPECT_EQ(statuses(fake), READY) << c.hotkey;
        EXPECT_EQ(log_messages(config.path() / "app.log"), std::vector<std::string>{c.log});
    }
}

TEST(SetupApp, AModelFileThatCannotBeLoadedIsLoggedAndStartUpGoesOn)
{
    // An empty file in the resource folder's models folder: found, but no model.
    TempConfigDir config;
    auto resources = config.path() / "resources";
    std::filesystem::create_directories(resources / "models");
    // An empty file with the expected name is found, but loading it fails.
    write_file(resources / "models" / "ggml-base.en.bin", "");

    AppSettings settings;
    settings.model = "base.en";
    FakeApp& fake = lasting_app(settings);
    fake.shell.resources = resources;
    ASSERT_TRUE(setup_app(fake.app, "F9"));

    auto log = log_messages(config.path() / "app.log");
    // The pre-load failure is logged before the hotkey registration, and both are logged before
    // start-up reports ready.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(log[0].starts_with("Failed to pre-load model: ")) << log[0];
    EXPECT_EQ(log[1], "Registered hotkey F9");
    EXPECT_EQ(statuses(fake), READY);
}

TEST(SetupApp, ATrayThatCannotBeBuiltEndsTheHookWithItsError)
{
    TempConfigDir config;
    FakeApp& fake = lasting_app();
    fake.shell.fail_tray = true;
    PILL_HWND = 0;

    // The tray's own error is returned unchanged as the result of setup_app.
    Status status = setup_app(fake.app, "F9");
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "tray icon could not be created");
    // The steps after the tray did not run.
    EXPECT_EQ(PILL_HWND.load(), 0u);
    EXPECT_TRUE(statuses(fake).empty());
}

TEST(SetupApp, NoPillWindowLeavesItsHandleNullAndStillReportsReady)
{
    TempConfigDir config;
    FakeApp& fake = lasting_app();
    // With no pill window, there is no native handle to record, so the global handle stays 0.
    fake.shell.windows.clear();
    PILL_HWND = 0;
    ASSERT_TRUE(setup_app(fake.app, "F9"));
    EXPECT_EQ(PILL_HWND.load(), 0u);
    EXPECT_EQ(statuses(fake), READY);
}

TEST(StartCore, LoadsTheSettingsAndKeepsABadFileUntouched)
{
    TempConfigDir config;
    // "clipboardOnly" in the file must load as OutputMode::ClipboardOnly.
    write_file(
        config.path() / "settings.json",
        R"({"model":"base","language":"de","hotkey":"F9","showNotification":false,"outputMode":"clipboardOnly"})");
    CoreStartup loaded = start_core();
    EXPECT_EQ(loaded.config_folder, config.path());
    EXPECT_EQ(loaded.hotkey, "F9");
    EXPECT_EQ(loaded.state->current_settings.get().model, "base");
    EXPECT_EQ(loaded.state->current_settings.get().outputMode, OutputMode::ClipboardOnly);

    // A hotkey of the wrong JSON type makes the whole file count as bad. Even the valid "base"
    // model is ignored and every setting falls back to its default, the file is left byte for byte
    // as it was, and no app.log is written.
    const std::string bad = R"({"model":"base","hotkey":5})";
    write_file(config.path() / "settings.json", bad);
    CoreStartup defaulted = start_core();
    EXPECT_EQ(defaulted.hotkey, "CommandOrControl+Shift+Space");
    EXPECT_EQ(defaulted.state->current_settings.get(), AppSettings{});
    EXPECT_EQ(read_file(config.path() / "settings.json"), bad);
    EXPECT_FALSE(std::filesystem::exists(config.path() / "app.log"));
}
