#pragma once

#include "models/model_files.h"
#include "state/app.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamberlyn {

// One downloadable model: its name and the size shown for it. Static texts.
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

// The address a catalogue model is fetched from; none for a name not in the catalogue. The
// download tests point it at a server of their own through TAMBERLYN_MODEL_BASE_URL.
std::optional<std::string> model_download_url(std::string_view name);

// The entry's row of the models list: downloaded when its file is in `models_folder` or in
// `resource_dir`'s "models" folder. Never fails; a file that cannot be checked counts as absent.
ModelInfo model_info_for_entry(const CatalogueEntry& entry, const std::filesystem::path& models_folder,
                               const std::optional<std::filesystem::path>& resource_dir);
// One row per catalogue entry, in catalogue order.
std::vector<ModelInfo> collect_model_infos(const std::filesystem::path& models_folder,
                                           const std::optional<std::filesystem::path>& resource_dir);
// The rows for the program's own folders. Any thread may call.
std::vector<ModelInfo> get_models(App& app);
// The rows as a compact JSON array of {name, size, downloaded}.
std::string model_infos_serialize(const std::vector<ModelInfo>& infos);

}
