#pragma once

#include "base/result.h"
#include "state/app.h"
#include "state/app_settings.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace tamberlyn {

// The four text readers and writers keep nothing and may run on any thread.

// Reader of settings.json text: parse_json_strict's rules, then app_settings_from_value's. Fails
// with either one's message; its messages reach nobody.
Result<AppSettings> app_settings_deserialize(std::string_view text);
// Reader of the `settings` command argument; its messages go into the invalid-argument reply.
// Takes an object (unknown keys skipped) or an array of the fields in order; restoreClipboard
// alone may be left out and is then false; outputMode is a name or a one-key object {name: null}.
// Fails with "missing field `<name>`", "invalid type: <found>, expected <what>", "invalid value:
// <found>, expected <what>", "invalid length <n>, expected <what>" or "unknown variant `<name>`,
// expected `autoPaste` or `clipboardOnly`".
Result<AppSettings> app_settings_from_value(const nlohmann::json& value);
// Compact form, for replies.
std::string app_settings_serialize(const AppSettings& settings);
// The written form of settings.json, byte for byte.
std::string app_settings_file_text(const AppSettings& settings);

// <config_dir>/settings.json; creates the configuration folder when it is missing (a folder that
// cannot be created is still named, and the write then fails).
std::filesystem::path settings_path();

// Start-up: the settings in <config_dir>/settings.json, or the defaults when the file is missing,
// unreadable or invalid; never fails, and leaves the file as it is.
AppSettings load_settings_at_startup();

// A copy of the settings in force; any thread.
AppSettings get_settings(App& app);
// Puts `settings` in force and saves them; main thread only, since a changed hotkey is registered
// here. Returns the saved settings. Fails, with the settings in force unchanged, with "Invalid
// hotkey: <text>", "Model '<name>' is not available yet. Download it from Settings > Models." (a
// changed model whose file is missing), register_hotkey's text (no hotkey is registered then),
// or "Failed to write settings: <system error>" (a changed hotkey stays registered then). On
// success sends every page the event "settings-saved" with the saved settings in the compact
// form, then the idle status "Settings saved."; a failure sends neither.
Result<AppSettings> set_settings(App& app, const AppSettings& settings);

}
