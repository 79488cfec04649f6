/*
 * Resolves the configuration folder from the environment on each call, in a fixed order: the
 * program's own override, then the per-user base folder, then a relative name; only config_dir
 * touches the disk.
 */
#include "base/config_dir.h"

#include <cstdlib>
#include <system_error>

namespace tamberlyn {

std::optional<std::filesystem::path> user_config_home()
{
    // The base directory specification ignores a relative value.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        return std::filesystem::path(xdg);
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".config";
    return std::nullopt;
}

std::filesystem::path config_dir_path()
{
    if (const char* overridden = std::getenv("TAMBERLYN_CONFIG_DIR"))
        return std::filesystem::path(overridden);
    if (auto base = user_config_home())
        return *base / "Tamberlyn";
    return std::filesystem::path("Tamberlyn");
}

std::filesystem::path config_dir()
{
    auto path = config_dir_path();
    // An empty override yields an empty path, which is returned without trying to create anything.
    if (!path.empty()) {
        std::error_code ignored;
        std::filesystem::create_directories(path, ignored);
    }
    return path;
}

}
