#pragma once

#include "main/app.h"
#include "main/app_settings.h"
#include "base/result.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace tamberlyn {

// Reader of settings.json text; its messages reach nobody.
Result<AppSettings> app_settings_deserialize(std::string_view text);
// Reader of the `settings` command argument; its messages go into the invalid-argument reply.
Result<AppSettings> app_settings_from_value(const nlohmann::json& value);
// Compact form, for replies.
std::string app_settings_serialize(const AppSettings& settings);
// The written form of settings.json, byte for byte.
std::string app_settings_file_text(const AppSettings& settings);

// <config_dir>/settings.json; creates the configuration folder when it is missing.
std::filesystem::path settings_path();

// Start-up: the settings in <config_dir>/settings.json, or the defaults when it cannot be used.
AppSettings load_settings_at_startup();

AppSettings get_settings(App& app);
Result<AppSettings> set_settings(App& app, const AppSettings& settings);

}
