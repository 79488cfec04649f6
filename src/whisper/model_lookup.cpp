#include "whisper/engine.h"

#include "base/config_dir.h"
#include "models/model_files.h"

namespace tamberlyn {

std::optional<std::string> find_model_file(std::string_view model_name,
                                           const std::optional<std::filesystem::path>& resource_dir)
{
    // The name is joined into a path: one that could climb out of the models folders is simply
    // not found, wherever it came from (a hand-edited settings.json or a page argument).
    if (!model_name_is_safe(model_name))
        return std::nullopt;
    auto file_name = model_file_name(model_name);

    // Unlike config_dir(), a lookup creates no folder.
    auto in_config = config_dir_path() / "models" / file_name;
    if (model_path_exists(in_config))
        return in_config.string();
    if (resource_dir) {
        auto in_resources = *resource_dir / "models" / file_name;
        if (model_path_exists(in_resources))
            return in_resources.string();
    }
    return std::nullopt;
}

}
