/*
 * Pins the shell's built-in configuration. Exactly one window, the pill, is configured, with a
 * fixed position, size and window flags. The tests also check the program's identity and version,
 * the shell context built from the asset table, and which window labels may call which page
 * operations.
 */
#include "config/shell_config.h"

#include <gtest/gtest.h>

namespace tamberlyn {
namespace {

TEST(ShellConfig, PillWindowIsTheOneConfiguredWindow)
{
    const ShellConfig& config = shell_config();
    // Only the pill window is in the startup configuration, though the settings window still
    // appears in the permission cases below.
    ASSERT_EQ(config.windows.size(), 1u);
    const WindowSettings& pill = config.windows[0];
    EXPECT_EQ(pill.label, "pill");
    EXPECT_EQ(pill.url, "index.html");
    EXPECT_EQ(pill.title, "Tamberlyn");
    EXPECT_EQ(pill.x, 600);
    EXPECT_EQ(pill.y, 24);
    EXPECT_EQ(pill.width, 200);
    EXPECT_EQ(pill.height, 48);
    EXPECT_FALSE(pill.resizable);
    EXPECT_FALSE(pill.focus_on_create);
    EXPECT_TRUE(pill.focusable);
    EXPECT_TRUE(pill.transparent);
    EXPECT_FALSE(pill.decorations);
    EXPECT_TRUE(pill.always_on_top);
    EXPECT_TRUE(pill.skip_taskbar);
    EXPECT_FALSE(pill.shadow);
    EXPECT_TRUE(pill.visible);
    EXPECT_FALSE(pill.centred);
}

TEST(ShellConfig, IdentityAndContext)
{
    const AppIdentity& identity = app_identity();
    EXPECT_EQ(identity.name, "Tamberlyn");
    EXPECT_EQ(identity.version_text, "0.2.0");
    EXPECT_EQ(identity.version.major, 0);
    EXPECT_EQ(identity.version.minor, 2);
    EXPECT_EQ(identity.version.patch, 0);
    EXPECT_EQ(identity.program_word, "tamberlyn");
    EXPECT_TRUE(identity.identifier.find("tamberlyn") != std::string_view::npos);

    AssetTable table = embedded_assets();
    ShellContext context = build_shell_context(table);
    // The context shares the table's entry storage rather than holding its own copy: the data
    // pointers are equal.
    EXPECT_EQ(context.assets.entries.data(), table.entries.data());
    EXPECT_EQ(context.config.product_name, "Tamberlyn");
    EXPECT_EQ(context.config.version, "0.2.0");
    // No content security policy is set, and no global script API is exposed to pages.
    EXPECT_FALSE(context.config.security.content_security_policy.has_value());
    EXPECT_FALSE(context.config.global_script_api);
    // The default window icon is 16 × 16 RGBA pixels.
    ASSERT_NE(context.default_window_icon.rgba, nullptr);
    EXPECT_EQ(context.default_window_icon.width, 16);
    EXPECT_EQ(context.default_window_icon.height, 16);

    // shell_context_thread fills the slot in place with either a built context or an error.
    std::optional<Result<ShellContext>> slot;
    shell_context_thread(slot, table);
    ASSERT_TRUE(slot.has_value());
    ASSERT_TRUE(slot->ok());
    EXPECT_EQ(slot->value().config.windows[0].label, "pill");
}

TEST(UiCapability, OnlyTheTwoWindowsMayCallThePageOperations)
{
    struct Case {
        std::string_view label;
        std::string_view operation;
        bool local;
        bool allowed;
    };
    // Labels and operation names must match exactly, and the last flag must say that the page is
    // the program's own; anything outside the listed allowed pairs is refused.
    const Case cases[] = {
        {"pill", "event.listen", true, true},
        {"pill", "event.unlisten", true, true},
        {"pill", "window.close", true, true},
        {"pill", "window.startDragging", true, true},
        {"settings", "window.toggleMaximize", true, true},
        {"settings", "window.close", true, true},
        // Window actions outside the set, from either window.
        {"pill", "window.minimize", true, false},
        {"settings", "window.setAlwaysOnTop", true, false},
        {"settings", "window.setTitle", true, false},
        // Start at login and several hotkeys at once are never the pages' to call.
        {"settings", "autostart.enable", true, false},
        {"pill", "globalShortcut.registerAll", true, false},
        // Any other window label, and labels that only resemble the two.
        {"other", "event.listen", true, false},
        {"", "window.close", true, false},
        {"Pill", "window.close", true, false},
        {"pill2", "window.close", true, false},
        {"settings ", "window.close", true, false},
        // A page that is not one of the program's own.
        {"pill", "event.listen", false, false},
        // Operation names are exact.
        {"pill", "Window.close", true, false},
        {"pill", "window.close ", true, false},
    };
    // capability_allows takes the capability, the window label, the operation and whether the page
    // is local.
    for (const Case& c : cases)
        EXPECT_EQ(capability_allows(ui_capability(), c.label, c.operation, c.local), c.allowed)
            << c.label << " / " << c.operation << " / local " << c.local;
}

}
}
