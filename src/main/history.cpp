/*
 * Returns fixed results for every history operation. The path is the bare name history.json,
 * loading and the stats give empty values, and the text forms are "[]" or "null". Counting words
 * gives 0, appending does nothing, and saving or clearing fail with an error.
 */
#include "main/history.h"

// Interim until the history store lands.
namespace tamberlyn {

std::filesystem::path history_path() { return "history.json"; }
std::vector<HistoryEntry> load_history() { return {}; }
Status save_history(const std::vector<HistoryEntry>&) { return make_error("Failed to write history: not available yet"); }
std::string history_file_text(const std::vector<HistoryEntry>&) { return "[]"; }
std::string history_serialize(const std::vector<HistoryEntry>&) { return "[]"; }
std::string history_stats_serialize(const HistoryStats&) { return "null"; }
HistoryStats compute_history_stats(const std::vector<HistoryEntry>&) { return {}; }
HistoryStats get_history_stats() { return {}; }
Status clear_history() { return make_error("Failed to clear history: not available yet"); }
void append_history_entry(const HistoryEntry&) { }
std::uint32_t count_words(std::string_view) { return 0; }

}
