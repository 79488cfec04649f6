#pragma once

#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamberlyn {

// One delivered transcription. Times are in seconds; timestamp counts from the Unix epoch.
struct HistoryEntry {
    std::string text;
    double timestamp = 0.0;
    double transcribeDuration = 0.0;
    double recordingDuration = 0.0;
    std::uint32_t wordCount = 0;

    bool operator==(const HistoryEntry&) const = default;
};

// totalWords wraps modulo 2^32; avgWpm is words per minute of recording, 0 without recording time.
struct HistoryStats {
    std::uint32_t totalEntries = 0;
    std::uint32_t totalWords = 0;
    double totalSpeakingSecs = 0.0;
    double avgWpm = 0.0;
};

// The history keeps this many of the newest entries.
constexpr std::size_t MAX_HISTORY_ENTRIES = 500;

// Everything below may be called from any thread. A read sees a whole file, never a write in
// progress.

// <config_dir>/history.json; creates the configuration folder when it is missing. It may be a link
// to a file kept elsewhere: every operation below acts on the file at the end of the link, and
// the link stays.
std::filesystem::path history_path();
// The text of history.json as a list, oldest first; none when the text breaks any rule: strict
// JSON, an array whose entries are objects with all five keys (others ignored) or arrays of the
// five in order, text a string, the three times finite numbers, wordCount written without sign,
// fraction or exponent and below 2^32.
std::optional<std::vector<HistoryEntry>> history_parse(std::string_view text);
// The saved list, oldest first; empty when history.json is missing or cannot be read.
std::vector<HistoryEntry> load_history();
// Replaces history.json whole. Fails with "Failed to write history: <system error>", or with
// "Failed to write history: history.json is the same file as settings.json" (or a log) when the
// two names lead to one file, which then stays as it was. Not serialised with the two writers
// below; the program itself writes only through them.
Status save_history(const std::vector<HistoryEntry>& entries);

// Written and compact forms.
std::string history_file_text(const std::vector<HistoryEntry>& entries);
std::string history_serialize(const std::vector<HistoryEntry>& entries);
std::string history_stats_serialize(const HistoryStats& stats);

HistoryStats compute_history_stats(const std::vector<HistoryEntry>& entries);
// The statistics of load_history's list.
HistoryStats get_history_stats();
// Saves an empty list, then removes the copies that append_history_entry moved aside (beside
// history.json and beside the file its link leads to). Fails with "Failed to clear history: "
// and save_history's message, leaving the copies.
Status clear_history();

// The transcription worker's append: read, add, keep the newest 500, write; serialised with
// clear_history. A history file that exists but cannot be read is moved aside first, beside itself
// (at the end of history.json's links), to "<its name>.unreadable-<Unix seconds>" (with "-2",
// "-3", ... when that name is taken). Reports nothing to the caller: a file that cannot be moved
// aside, one that is no regular file, one shared with settings.json or a log, or a failed write
// (a link into a folder that is not there) is logged to app.log and the entry dropped.
void append_history_entry(const HistoryEntry& entry);

// Words are maximal runs of characters that are not Unicode White_Space; bytes that are not
// UTF-8 count as word characters.
std::uint32_t count_words(std::string_view text);

}
