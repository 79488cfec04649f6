#pragma once

#include "base/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Whole-file reads and writes for the settings, the history and the other files the program keeps.
// Any thread may call; none of them keeps anything after it returns.
namespace tamberlyn {

// What a write does with a link at the path it replaces.
enum class AtLink {
    // The file the link points to is replaced (or made, when it is not there yet) and the link
    // stays: a user may keep the program's files elsewhere, as long as they are regular files.
    replace_target,
    // The link itself is replaced by a file, and what it pointed to stays as it was; for a file
    // that is the program's own.
    replace_link,
};

// Replaces the whole contents of `path` with `bytes` so that a crash, a full disk or a failed
// write at any moment leaves either the old contents or the new ones, never a mixture: the
// bytes go to a temporary file in the same folder, are flushed to disk, and the temporary file is
// renamed over `path`. Where the file system allows, the temporary has no name until its contents
// are on disk; its name is then "<name>.tmp-" plus its own inode number in hex, a "-" and six
// letters or digits, the mark by which the clean-up knows it (see remove_leftover_temporaries). A
// link at `path` is handled as `at_link` says; with replace_target the temporary goes beside the
// link's target, and the write, like the reader, takes only a regular file or a missing one
// there: a named pipe, a socket, a device or a folder, reached through a link or not, fails with
// "Not a regular file" and stays as it was, and a link that loops fails with the system's error.
// The new file keeps the permissions of the file it replaces, except that its owner can always
// read and write it; one that replaces a link or nothing is private to the user. Past the file
// size limit the write fails with "File too large" once the program ignores SIGXFSZ, as its
// start-up does. Temporary files of `path` that an interrupted write left behind are removed
// first. Blocks until the data is on disk. Writes of one path from several threads or processes
// each land whole; the last rename wins. Fails with the system's error text (e.g. "Permission
// denied", "No space left on device"); the old file is then untouched and no temporary is left.
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                             AtLink at_link = AtLink::replace_target);

// Removes the temporary files of `path` that writes cut short by a crash or a kill left behind:
// only files that carry their own inode number in their name, as the program names them. A file
// of the user's that looks like one (history.json.tmp-backup) or a copy of one stays. A temporary
// that a write still in progress holds, in this process or another, is kept. A link at `path` is
// followed. Best effort: whatever cannot be listed or removed stays, silently.
void remove_leftover_temporaries(const std::filesystem::path& path);

// Where a write of `path` with AtLink::replace_target lands: links are followed one at a time,
// so that a link to a file not there yet leads to where the file will be made. A link that loops
// is given back as it stands after the system's limit of links in a row.
std::filesystem::path write_target(const std::filesystem::path& path);

// True when `first` and `second` name one file: the same file reached through links or hard links,
// or, when neither is there yet, the same place that writes of both would create.
bool lands_on_same_file(const std::filesystem::path& first, const std::filesystem::path& second);

// Flushes a folder's list of entries to disk, so that a file renamed or created in it is still
// there after a power cut. Best effort: a folder that cannot be opened or flushed is skipped,
// silently.
void sync_folder(const std::filesystem::path& folder);

// Opens `path` with the open(2) `flags` (and `mode` when they create it), always close-on-exec,
// as a regular file only, links followed. A named pipe, a device or a folder is never waited for
// (a pipe would hold the caller until a peer came) and fails with "Not a regular file"; other
// failures carry the system's error text. The caller closes the descriptor.
Result<int> open_regular_file(const std::filesystem::path& path, int flags, unsigned mode = 0644);

// Creates `path` as a new, empty regular file and opens it with the open(2) `flags`, always
// close-on-exec, for a file the program alone writes (a partial download). What stands at `path`
// is removed first if a new file may take its place: a regular file (even one with another name
// elsewhere) or a link, which is never followed, so nothing it leads to is touched. A named pipe,
// a socket or a device fails with "Not a regular file", a folder with the system's error; both
// stay. Anything that appears at `path` meanwhile makes the creation fail rather than be opened.
// The caller closes the descriptor.
Result<int> create_file_afresh(const std::filesystem::path& path, int flags, unsigned mode = 0644);

// The whole file as bytes, or none when it is missing, cannot be read or is no regular file (see
// open_regular_file).
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

}
