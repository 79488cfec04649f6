#pragma once

#include "base/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tamberlyn {

// Replaces the whole contents of `path` with `bytes` so that a crash, a full disk or a failed
// write at any moment leaves either the old contents or the new ones, never a mixture: the
// bytes go to a temporary file in the same folder, are flushed to disk, and the temporary file
// is renamed over `path`. A link at `path` is followed, so the file it points to is replaced.
// Fails with the system's error text; the old file is then untouched and no temporary is left.
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// The whole file as bytes, or none when it is missing or cannot be read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

}
