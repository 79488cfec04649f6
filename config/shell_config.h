#pragma once

#include "base/result.h"
#include "config/asset_table.h"
#include "desktop/shell.h"

#include <array>
#include <optional>
#include <span>
#include <string_view>

// The compiled-in configuration of the desktop web-view shell. Nothing here is read from disk or
// from the user's settings. Every text and span in these records points at static data, valid for
// the life of the process.
namespace tamberlyn {

struct SemanticVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;
};

struct AppIdentity {
    std::string_view name;
    SemanticVersion version;
    std::string_view version_text;
    std::string_view identifier;  // reverse-domain, also the GLib program class
    std::string_view authors;
    std::string_view description;
    std::string_view program_word;  // executable name, WM_CLASS and .desktop file name
};

// A window the shell creates by itself when its event loop starts. Position and size are in
// logical pixels.
struct WindowSettings {
    std::string_view label;
    std::string_view url;  // inside the embedded assets
    std::string_view title;
    std::optional<int> x;
    std::optional<int> y;
    int width = 800;
    int height = 600;
    bool centred = false;
    bool resizable = true;
    bool focus_on_create = true;
    bool focusable = true;
    bool transparent = false;
    bool decorations = true;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool shadow = true;
    bool visible = true;
    bool closable = true;
    // The radius of the rounded outline a transparent window's page draws. Where the window cannot
    // show the page's see-through parts cleanly, it shows the page over black, cut to this outline;
    // 0 keeps such a window transparent all the same.
    int outline_radius = 0;
};

// Left at the shell's defaults: no content-security policy, no prototype freezing, no file-serving
// asset protocol, no isolation layer, no extra response headers.
struct SecuritySettings {
    std::optional<std::string_view> content_security_policy;
    bool freeze_prototype = false;
    bool asset_protocol = false;
    bool isolation = false;
};

struct ShellConfig {
    std::string_view product_name;
    std::string_view version;
    std::string_view identifier;
    std::span<const WindowSettings> windows;
    SecuritySettings security;
    bool global_script_api = false;
    std::string_view frontend_dist;  // relative to the folder that holds this configuration
    std::span<const std::string_view> bundle_icons;
};

// One grant of the page permission set: the shell operations that the pages of the windows whose
// labels match one of the glob patterns may call, from local pages only.
struct CapabilityGrant {
    std::span<const std::string_view> operations;
    std::span<const std::string_view> window_patterns;
    bool local_pages_only = true;
};

struct UiCapability {
    std::string_view identifier;
    std::span<const CapabilityGrant> grants;
};

// Whether a page of the window labelled `window_label` may call the shell operation `operation`
// (for example "window.close"). `local_page` is true when the page is served from the assets.
bool capability_allows(const UiCapability& capability, std::string_view window_label, std::string_view operation,
                       bool local_page);

struct ShellContext {
    ShellConfig config;
    AppIdentity identity;
    IconImage default_window_icon;
    AssetTable assets;
    UiCapability capability;
};

// The compiled-in records; static, so the references never dangle.
const ShellConfig& shell_config();
const AppIdentity& app_identity();
const UiCapability& ui_capability();

// Builds the record from constants and stores the given table in it (the table's entries are not
// copied, so they must outlive the record; the embedded table always does).
ShellContext build_shell_context(AssetTable assets);

// The body of the start-up thread that builds the context: the result, or the text of whatever
// the building threw, goes into `slot`. Never throws. `slot` must outlive the thread.
void shell_context_thread(std::optional<Result<ShellContext>>& slot, AssetTable assets);

}
