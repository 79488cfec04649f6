#pragma once

#include "base/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tamberlyn {

// Replaces the whole contents of `path` with `bytes` so that a crash, a full disk or a failed
// write at any moment leaves either the old contents or the new ones, never a mixture: the
// bytes go to a temporary file "<name>.tmp-" plus six letters or digits in the same folder, are
// flushed to disk, and the temporary file is renamed over `path`. A link at `path` is followed,
// so the file it points to is replaced. The new file keeps the permissions of the one it
// replaces, except that its owner can always read and write it. Temporary files of `path` that
// an interrupted write left behind are removed first. Fails with the system's error text; the
// old file is then untouched and no temporary is left.
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Removes the temporary files of `path` that writes cut short by a crash or a kill left behind.
// A temporary that a write still in progress holds, in this process or another, is kept.
void remove_leftover_temporaries(const std::filesystem::path& path);

// Flushes a folder's list of entries to disk, so that a file renamed or created in it is still
// there after a power cut. Best effort: a folder that cannot be opened is skipped.
void sync_folder(const std::filesystem::path& folder);

// The whole file as bytes, or none when it is missing or cannot be read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

}
