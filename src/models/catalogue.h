#pragma once

#include "main/app.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamberlyn {

struct CatalogueEntry {
    const char* name;
    const char* size;
};

inline constexpr std::array<CatalogueEntry, 7> MODEL_CATALOGUE{{
    {"tiny.en", "~75 MB"},
    {"base.en", "~142 MB"},
    {"small.en", "~466 MB"},
    {"tiny", "~75 MB"},
    {"base", "~142 MB"},
    {"small", "~466 MB"},
    {"medium", "~1.5 GB"},
}};

struct ModelInfo {
    std::string name;
    std::string size;
    bool downloaded = false;
};

// "ggml-" + name + ".bin".
std::string model_file_name(std::string_view name);
// A model name that can safely stand in a file name: no path separator, no "..", no NUL.
bool model_name_is_safe(std::string_view name);
// True when the file system can report metadata for the path (links followed).
bool model_path_exists(const std::filesystem::path& path);

std::filesystem::path models_dir();
std::optional<std::string> model_download_url(std::string_view name);

ModelInfo model_info_for_entry(const CatalogueEntry& entry, const std::filesystem::path& models_folder,
                               const std::optional<std::filesystem::path>& resource_dir);
std::vector<ModelInfo> collect_model_infos(const std::filesystem::path& models_folder,
                                           const std::optional<std::filesystem::path>& resource_dir);
std::vector<ModelInfo> get_models(App& app);
std::string model_infos_serialize(const std::vector<ModelInfo>& infos);

}
