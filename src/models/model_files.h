#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// How model files are named and found on disk, shared by the catalogue, the download and the
// engine's model lookup. It includes nothing above the base.
namespace tamberlyn {

// "ggml-" + name + ".bin".
std::string model_file_name(std::string_view name);

// A model name that can safely stand in a file name: no path separator, no "..", no NUL.
bool model_name_is_safe(std::string_view name);

// True when the file system can report metadata for the path (links followed); false on any error.
bool model_path_exists(const std::filesystem::path& path);

// The configuration folder's "models" folder, created with its parents. A folder that cannot be
// created is still returned; the failure shows when a model is written there.
std::filesystem::path models_dir();

}
