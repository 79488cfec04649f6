#include "models/catalogue.h"

// Interim until the model catalogue lands.
namespace tamberlyn {

std::string model_file_name(std::string_view name) { return "ggml-" + std::string(name) + ".bin"; }
bool model_name_is_safe(std::string_view) { return false; }
bool model_path_exists(const std::filesystem::path&) { return false; }
std::filesystem::path models_dir() { return "models"; }
std::optional<std::string> model_download_url(std::string_view) { return std::nullopt; }
ModelInfo model_info_for_entry(const CatalogueEntry& entry, const std::filesystem::path&, const std::optional<std::filesystem::path>&)
{
    return {entry.name, entry.size, false};
}
std::vector<ModelInfo> collect_model_infos(const std::filesystem::path&, const std::optional<std::filesystem::path>&) { return {}; }
std::vector<ModelInfo> get_models(App&) { return {}; }
std::string model_infos_serialize(const std::vector<ModelInfo>&) { return "[]"; }

}
