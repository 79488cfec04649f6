/*
 * Builds model file names, screens names before they join a path, and finds the models folder;
 * every filesystem error here yields false or is ignored rather than thrown.
 */
#include "models/model_files.h"

#include "base/config_dir.h"

#include <system_error>

namespace tamberlyn {

std::string model_file_name(std::string_view name) { return "ggml-" + std::string(name) + ".bin"; }

bool model_name_is_safe(std::string_view name)
{
    // The three-character view keeps the NUL in the set, since a plain literal would end at it;
    // any "..", even inside "a..b", is refused.
    return !name.empty() && name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos
        && name.find("..") == std::string_view::npos;
}

bool model_path_exists(const std::filesystem::path& path)
{
    std::error_code ec;
    // status follows links, so a dangling link counts as absent.
    auto status = std::filesystem::status(path, ec);
    return !ec && std::filesystem::exists(status);
}

std::filesystem::path models_dir()
{
    auto folder = config_dir_path() / "models";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return folder;
}

}
