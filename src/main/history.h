#pragma once

#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamberlyn {

struct HistoryEntry {
    std::string text;
    double timestamp = 0.0;
    double transcribeDuration = 0.0;
    double recordingDuration = 0.0;
    std::uint32_t wordCount = 0;

    bool operator==(const HistoryEntry&) const = default;
};

struct HistoryStats {
    std::uint32_t totalEntries = 0;
    std::uint32_t totalWords = 0;
    double totalSpeakingSecs = 0.0;
    double avgWpm = 0.0;
};

constexpr std::size_t MAX_HISTORY_ENTRIES = 500;

std::filesystem::path history_path();
// The text of history.json as a list, oldest first; none when the text breaks any rule.
std::optional<std::vector<HistoryEntry>> history_parse(std::string_view text);
std::vector<HistoryEntry> load_history();
Status save_history(const std::vector<HistoryEntry>& entries);

// Written and compact forms.
std::string history_file_text(const std::vector<HistoryEntry>& entries);
std::string history_serialize(const std::vector<HistoryEntry>& entries);
std::string history_stats_serialize(const HistoryStats& stats);

HistoryStats compute_history_stats(const std::vector<HistoryEntry>& entries);
HistoryStats get_history_stats();
Status clear_history();

// The transcription worker's append: read, add, keep the newest 500, write; serialised with
// clear_history. A history.json that exists but cannot be read is moved aside first.
void append_history_entry(const HistoryEntry& entry);

// Words are maximal runs of characters that are not Unicode White_Space.
std::uint32_t count_words(std::string_view text);

}
