#pragma once

#include <filesystem>
#include <optional>

namespace tamberlyn {

// The per-user configuration base folder: $XDG_CONFIG_HOME when it is absolute, else
// $HOME/.config; none when neither is set.
std::optional<std::filesystem::path> user_config_home();

// The configuration folder without creating it: TAMBERLYN_CONFIG_DIR when set (even empty),
// else $XDG_CONFIG_HOME (default ~/.config) joined with "Tamberlyn", else "Tamberlyn".
std::filesystem::path config_dir_path();

// The configuration folder, created with its parents. Resolved on every call. A folder that cannot
// be created is still returned; the failure shows when a file in it is written.
std::filesystem::path config_dir();

}
