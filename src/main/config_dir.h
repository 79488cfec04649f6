#pragma once

#include <filesystem>
#include <optional>

namespace tamberlyn {

// The configuration folder without creating it: TAMBERLYN_CONFIG_DIR when set (even empty),
// else $XDG_CONFIG_HOME (default ~/.config) joined with "Tamberlyn", else "Tamberlyn".
std::filesystem::path config_dir_path();

// The configuration folder, created with its parents (errors ignored). Resolved on every call.
std::filesystem::path config_dir();

}
