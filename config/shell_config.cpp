/*
 * Holds the shell's compiled-in records as constants: the pill window, the bundle icons, the shell
 * configuration, the app's identity and the page permissions. The accessors return references to
 * these constants. `capability_allows` checks a page's call against the grants, and
 * `build_shell_context` puts the records together with an asset table. `shell_context_thread` runs
 * that build on a start-up thread and turns anything it throws into an error result.
 */
#include "config/shell_config.h"

#include "base/version.h"
#include "main/window_icon.h"

#include <fnmatch.h>

#include <exception>
#include <string>

namespace tamberlyn {

namespace {

// The outline radius of 24 is half the 48-pixel height, so the window's short sides are fully
// rounded.
constexpr WindowSettings PILL_WINDOW{
    .label = "pill",
    .url = "index.html",
    .title = "Tamberlyn",
    .x = 600,
    .y = 24,
    .width = 200,
    .height = 48,
    .centred = false,
    .resizable = false,
    .focus_on_create = false,
    .focusable = true,
    .transparent = true,
    .decorations = false,
    .always_on_top = true,
    .skip_taskbar = true,
    .shadow = false,
    .visible = true,
    .closable = true,
    .outline_radius = 24,
};

constexpr std::array<WindowSettings, 1> CONFIGURED_WINDOWS = {PILL_WINDOW};

constexpr std::array<std::string_view, 6> BUNDLE_ICONS = {
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
    "icons/icon.ico",  "icons/icon.icns",   "icons/icon.png",
};

// The spans point at the static arrays above, so they stay valid for the life of the process.
constexpr ShellConfig SHELL_CONFIG{
    .product_name = "Tamberlyn",
    .version = APP_VERSION,
    .identifier = "com.tamberlyn.app",
    .windows = CONFIGURED_WINDOWS,
    .security = {},
    .global_script_api = false,
    .frontend_dist = "../dist",
    .bundle_icons = BUNDLE_ICONS,
};

constexpr AppIdentity IDENTITY{
    .name = "Tamberlyn",
    .version = {APP_VERSION_MAJOR, APP_VERSION_MINOR, APP_VERSION_PATCH},
    .version_text = APP_VERSION,
    .identifier = "com.tamberlyn.app",
    .authors = "",
    .description = "",
    .program_word = "tamberlyn",
};

// The shell operations that this shell offers to pages at all, each checked per window: listening
// for events, closing the page's own window and moving it by its drag regions (with toggling
// maximise on a double click there). Anything else a page asks of the shell is refused.
constexpr std::array<std::string_view, 5> PAGE_OPERATIONS = {
    "event.listen", "event.unlisten", "window.close", "window.startDragging", "window.toggleMaximize",
};

// These patterns have no glob characters, so each one matches only the window with exactly that
// label.
constexpr std::array<std::string_view, 2> PAGE_WINDOWS = {"pill", "settings"};

constexpr std::array<CapabilityGrant, 1> GRANTS = {{
    {.operations = PAGE_OPERATIONS, .window_patterns = PAGE_WINDOWS, .local_pages_only = true},
}};

constexpr UiCapability UI_CAPABILITY{.identifier = "default", .grants = GRANTS};

bool label_matches(std::string_view pattern, std::string_view label)
{
    // The copies are needed because `fnmatch` takes null-terminated text, which a string_view does
    // not promise.
    return fnmatch(std::string(pattern).c_str(), std::string(label).c_str(), 0) == 0;
}

}

const ShellConfig& shell_config() { return SHELL_CONFIG; }
const AppIdentity& app_identity() { return IDENTITY; }
const UiCapability& ui_capability() { return UI_CAPABILITY; }

bool capability_allows(const UiCapability& capability, std::string_view window_label, std::string_view operation,
                       bool local_page)
{
    // One grant that allows the call is enough. For example, "pill" with "window.close" from a
    // local page is allowed; from any other page it is refused.
    for (const CapabilityGrant& grant : capability.grants) {
        if (grant.local_pages_only && !local_page)
            continue;
        bool listed = false;
        for (std::string_view allowed : grant.operations)
            listed = listed || allowed == operation;
        if (!listed)
            continue;
        for (std::string_view pattern : grant.window_patterns)
            if (label_matches(pattern, window_label))
                return true;
    }
    return false;
}

ShellContext build_shell_context(AssetTable assets)
{
    // The icon is made again by every call; the other members copy the constants.
    return ShellContext{
        .config = SHELL_CONFIG,
        .identity = IDENTITY,
        .default_window_icon = default_window_icon(),
        .assets = assets,
        .capability = UI_CAPABILITY,
    };
}

void shell_context_thread(std::optional<Result<ShellContext>>& slot, AssetTable assets)
{
    // The thread is a C entry point: nothing may escape it.
    try {
        // `emplace` replaces whatever the slot held before, so the slot always ends up with this
        // run's result.
        slot.emplace(build_shell_context(assets));
    } catch (const std::exception& error) {
        // The exception's text becomes the error, so the start-up code can report why the build
        // failed.
        slot.emplace(make_error(error.what()));
    } catch (...) {
        slot.emplace(make_error("unknown failure"));
    }
}

}
