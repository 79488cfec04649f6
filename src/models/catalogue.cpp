/*
 * Answers which catalogue models are present and where each can be fetched. model_download_url
 * builds an address only for names in MODEL_CATALOGUE, from a base that an environment variable
 * may replace. get_models lists every catalogue entry in catalogue order with a downloaded flag,
 * checking the user's models folder and the resource folder's models subfolder.
 * model_infos_serialize turns that list into a JSON array of name, size and downloaded objects.
 */
#include "models/catalogue.h"

#include "base/config_dir.h"
#include "base/json_writer.h"

#include <cstdlib>
#include <system_error>

namespace tamberlyn {

namespace {

constexpr std::string_view MODEL_REPOSITORY_BASE = "https://huggingface.co/ggerganov";

// The download tests point this at a server of their own on the loopback interface.
std::string model_repository_base()
{
    // An unset or empty variable falls back to the built-in repository base.
    if (const char* overridden = std::getenv("TAMBERLYN_MODEL_BASE_URL"); overridden && *overridden) {
        std::string base(overridden);
        // Trailing slashes are stripped so that the joined path has exactly one: "x//" and "x"
        // give the same address.
        while (!base.empty() && base.back() == '/')
            base.pop_back();
        return base;
    }
    return std::string(MODEL_REPOSITORY_BASE);
}

}

std::optional<std::string> model_download_url(std::string_view name)
{
    for (const auto& entry : MODEL_CATALOGUE) {
        if (name == entry.name)
            return model_repository_base() + "/whisper.cpp/resolve/main/" + model_file_name(name);
    }
    // Names match exactly, case included; a name outside the catalogue yields none.
    return std::nullopt;
}

ModelInfo model_info_for_entry(const CatalogueEntry& entry, const std::filesystem::path& models_folder,
                               const std::optional<std::filesystem::path>& resource_dir)
{
    auto file_name = model_file_name(entry.name);
    // Either place holding the file counts as downloaded; without a resource folder only the
    // models folder is checked.
    bool downloaded = model_path_exists(models_folder / file_name)
        || (resource_dir && model_path_exists(*resource_dir / "models" / file_name));
    return {entry.name, entry.size, downloaded};
}

std::vector<ModelInfo> collect_model_infos(const std::filesystem::path& models_folder,
                                           const std::optional<std::filesystem::path>& resource_dir)
{
    std::vector<ModelInfo> infos;
    infos.reserve(MODEL_CATALOGUE.size());
    for (const auto& entry : MODEL_CATALOGUE)
        infos.push_back(model_info_for_entry(entry, models_folder, resource_dir));
    return infos;
}

std::vector<ModelInfo> get_models(App& app)
{
    auto folder = models_dir();
    auto resource_dir = app.state.resource_dir.get();
    return collect_model_infos(folder, resource_dir);
}

std::string model_infos_serialize(const std::vector<ModelInfo>& infos)
{
    JsonWriter out;
    out.begin_array();
    for (const auto& info : infos) {
        out.begin_object()
            .key("name")
            .string(info.name)
            .key("size")
            .string(info.size)
            .key("downloaded")
            .boolean(info.downloaded)
            .end_object();
    }
    out.end_array();
    return out.take();
}

}
