#pragma once

#include "main/app.h"
#include "models/model_files.h"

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

std::optional<std::string> model_download_url(std::string_view name);

ModelInfo model_info_for_entry(const CatalogueEntry& entry, const std::filesystem::path& models_folder,
                               const std::optional<std::filesystem::path>& resource_dir);
std::vector<ModelInfo> collect_model_infos(const std::filesystem::path& models_folder,
                                           const std::optional<std::filesystem::path>& resource_dir);
std::vector<ModelInfo> get_models(App& app);
std::string model_infos_serialize(const std::vector<ModelInfo>& infos);

}
