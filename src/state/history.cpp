#include "state/history.h"

#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/json_reader.h"
#include "base/json_writer.h"
#include "base/text.h"
#include "state/app_log.h"
#include "state/kept_files.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <mutex>

#include <sys/stat.h>

namespace tamberlyn {

namespace {

using nlohmann::json;

// The appender's read-change-write and clear_history take turns, so neither undoes the other.
std::mutex g_history_write_mutex;

constexpr std::array<const char*, 5> ENTRY_KEYS{"text", "timestamp", "transcribeDuration", "recordingDuration",
                                                "wordCount"};

// Any JSON number, as long as it is finite: a value we could not write back would make the
// whole file unreadable at the next save.
bool read_seconds(const json& value, double& out)
{
    if (!value.is_number())
        return false;
    out = value.get<double>();
    return std::isfinite(out);
}

// An integer written without fraction, exponent or minus sign (the parser keeps those apart as
// an unsigned number), no larger than 32 bits.
bool read_word_count(const json& value, std::uint32_t& out)
{
    if (!value.is_number_unsigned())
        return false;
    auto number = value.get<std::uint64_t>();
    if (number > 0xFFFFFFFFu)
        return false;
    out = static_cast<std::uint32_t>(number);
    return true;
}

bool read_entry_field(std::size_t index, const json& value, HistoryEntry& entry)
{
    switch (index) {
    case 0:
        if (!value.is_string())
            return false;
        entry.text = value.get<std::string>();
        return true;
    case 1: return read_seconds(value, entry.timestamp);
    case 2: return read_seconds(value, entry.transcribeDuration);
    case 3: return read_seconds(value, entry.recordingDuration);
    default: return read_word_count(value, entry.wordCount);
    }
}

std::optional<HistoryEntry> read_entry(const json& value)
{
    HistoryEntry entry;
    if (value.is_array()) {
        if (value.size() != ENTRY_KEYS.size())
            return std::nullopt;
        for (std::size_t i = 0; i < ENTRY_KEYS.size(); ++i) {
            if (!read_entry_field(i, value[i], entry))
                return std::nullopt;
        }
        return entry;
    }
    if (!value.is_object())
        return std::nullopt;
    for (std::size_t i = 0; i < ENTRY_KEYS.size(); ++i) {
        auto it = value.find(ENTRY_KEYS[i]);
        if (it == value.end() || !read_entry_field(i, *it, entry))
            return std::nullopt;
    }
    return entry;
}

void write_entry(JsonWriter& out, const HistoryEntry& entry)
{
    out.begin_object()
        .key("text")
        .string(entry.text)
        .key("timestamp")
        .f64(entry.timestamp)
        .key("transcribeDuration")
        .f64(entry.transcribeDuration)
        .key("recordingDuration")
        .f64(entry.recordingDuration)
        .key("wordCount")
        .u32(entry.wordCount)
        .end_object();
}

std::string write_entries(const std::vector<HistoryEntry>& entries, JsonWriter::Style style)
{
    JsonWriter out(style);
    out.begin_array();
    for (const auto& entry : entries)
        write_entry(out, entry);
    out.end_array();
    return out.take();
}

constexpr std::string_view UNREADABLE_INFIX = ".unreadable-";

// Moves an unreadable history file out of the way, next to itself, keeping its bytes, so that a
// new list can be written without destroying what may still be recovered by hand. `file` is the
// file itself, at the end of any link, so that the link stays and the copy stays with the file.
bool move_unreadable_aside(const std::filesystem::path& file)
{
    auto base = file.filename().string() + std::string(UNREADABLE_INFIX) + std::to_string(unix_whole_seconds_now());
    auto target = file.parent_path() / base;
    std::error_code ec;
    for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(target, ec)); ++n)
        target = file.parent_path() / (base + "-" + std::to_string(n));
    std::filesystem::rename(file, target, ec);
    if (ec) {
        append_log("app",
                   "history.json could not be read and could not be moved aside (" + ec.message()
                       + "); the new history entry was not saved.");
        return false;
    }
    // The place a user would look for it, without the ".." of a relative link.
    auto shown = std::filesystem::weakly_canonical(target, ec);
    append_log("app",
               "history.json could not be read; moved it to " + (ec ? target : shown).string()
                   + " and started a new history.");
    return true;
}

// "<name>.unreadable-<digits>", with "-<digits>" after it for a second copy in the same second:
// the names move_unreadable_aside gives, and no others, so that a file of the user's whose name
// merely begins the same way is never taken for one.
bool is_unreadable_copy_of(std::string_view candidate, std::string_view name)
{
    if (!candidate.starts_with(name)
        || candidate.substr(name.size()).substr(0, UNREADABLE_INFIX.size()) != UNREADABLE_INFIX)
        return false;
    auto rest = candidate.substr(name.size() + UNREADABLE_INFIX.size());
    auto all_digits = [](std::string_view part) {
        return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    auto dash = rest.find('-');
    return dash == std::string_view::npos ? all_digits(rest)
                                          : all_digits(rest.substr(0, dash)) && all_digits(rest.substr(dash + 1));
}

// The copies that move_unreadable_aside made of `file` hold old transcripts as well; clearing the
// history must not leave them behind. Only regular files go: a link of that name leads to a file
// the program did not make.
void remove_unreadable_copies(const std::filesystem::path& file)
{
    auto name = file.filename().string();
    std::error_code ec;
    for (std::filesystem::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        if (is_unreadable_copy_of(it->path().filename().string(), name)
            && it->symlink_status(ec).type() == std::filesystem::file_type::regular)
            std::filesystem::remove(it->path(), ec);
    }
}

// Settings or a log in the history's place would be lost to its write: refused in save_history's
// words.
Status check_history_apart()
{
    if (Status apart = check_apart_from_other_kept_files(kept_file_name(KeptFile::History)); !apart)
        return make_error("Failed to write history: " + apart.error());
    return Status::success();
}

// What stands at the end of history.json's links.
enum class HistoryFile {
    // Nothing: a save creates the file, or fails when its folder is not there either.
    Missing,
    // A regular file that cannot be read or is not a valid history.
    Unreadable,
    Read,
    // A named pipe, a socket, a device, a folder or a link that loops: the program never reads,
    // moves or replaces it, and a save fails.
    NotAFile,
};

HistoryFile read_history_file(const std::filesystem::path& file, std::vector<HistoryEntry>& entries)
{
    struct stat info { };
    if (::lstat(file.c_str(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? HistoryFile::Missing : HistoryFile::NotAFile;
    if (!S_ISREG(info.st_mode))
        return HistoryFile::NotAFile;
    if (auto text = read_whole_file(file)) {
        if (auto parsed = history_parse(*text)) {
            entries = std::move(*parsed);
            return HistoryFile::Read;
        }
    }
    return HistoryFile::Unreadable;
}

}

std::filesystem::path history_path() { return kept_file_path(KeptFile::History); }

std::optional<std::vector<HistoryEntry>> history_parse(std::string_view text)
{
    auto parsed = parse_json_strict(text);
    if (!parsed || !parsed.value().is_array())
        return std::nullopt;
    std::vector<HistoryEntry> entries;
    entries.reserve(parsed.value().size());
    for (const auto& element : parsed.value()) {
        auto entry = read_entry(element);
        if (!entry)
            return std::nullopt;
        entries.push_back(std::move(*entry));
    }
    return entries;
}

std::vector<HistoryEntry> load_history()
{
    std::vector<HistoryEntry> entries;
    if (read_history_file(write_target(history_path()), entries) != HistoryFile::Read)
        return {};
    return entries;
}

Status save_history(const std::vector<HistoryEntry>& entries)
{
    if (Status apart = check_history_apart(); !apart)
        return apart;
    if (auto written = write_file_atomically(history_path(), history_file_text(entries)); !written)
        return make_error("Failed to write history: " + written.error());
    return Status::success();
}

std::string history_file_text(const std::vector<HistoryEntry>& entries)
{
    return write_entries(entries, JsonWriter::Style::Pretty);
}

std::string history_serialize(const std::vector<HistoryEntry>& entries)
{
    return write_entries(entries, JsonWriter::Style::Compact);
}

std::string history_stats_serialize(const HistoryStats& stats)
{
    JsonWriter out;
    out.begin_object()
        .key("totalEntries")
        .u32(stats.totalEntries)
        .key("totalWords")
        .u32(stats.totalWords)
        .key("totalSpeakingSecs")
        .f64(stats.totalSpeakingSecs)
        .key("avgWpm")
        .f64(stats.avgWpm)
        .end_object();
    return out.take();
}

HistoryStats compute_history_stats(const std::vector<HistoryEntry>& entries)
{
    HistoryStats stats;
    stats.totalEntries = static_cast<std::uint32_t>(entries.size());
    for (const auto& entry : entries) {
        stats.totalWords += entry.wordCount;  // unsigned: wraps modulo 2^32 by design
        stats.totalSpeakingSecs += entry.recordingDuration;
    }
    // Dividing before multiplying gives the figure the page shows and its tests expect (1 word in
    // 1.1 s reads 54.54545454545455, not ...454).
    if (stats.totalSpeakingSecs > 0.0)
        stats.avgWpm = static_cast<double>(stats.totalWords) / stats.totalSpeakingSecs * 60.0;
    return stats;
}

HistoryStats get_history_stats() { return compute_history_stats(load_history()); }

Status clear_history()
{
    std::lock_guard lock(g_history_write_mutex);
    // The save also removes what interrupted saves left, so no earlier list survives anywhere.
    if (auto saved = save_history({}); !saved)
        return make_error("Failed to clear history: " + saved.error());
    // Copies sit beside the file, at the end of its links; one beside the link itself was made
    // before the link took the file's place.
    const auto path = history_path();
    remove_unreadable_copies(path);
    if (const auto file = write_target(path); file != path)
        remove_unreadable_copies(file);
    return Status::success();
}

void append_history_entry(const HistoryEntry& entry)
{
    std::lock_guard lock(g_history_write_mutex);
    // Nothing is read or moved aside when the save would refuse the file anyway.
    if (Status apart = check_history_apart(); !apart) {
        append_log("app", "A transcription was not saved to the history: " + apart.error());
        return;
    }
    // Every step acts on the file the save writes: the one at the end of history.json's links.
    const auto file = write_target(history_path());
    std::vector<HistoryEntry> entries;
    if (read_history_file(file, entries) == HistoryFile::Unreadable && !move_unreadable_aside(file))
        return;
    entries.push_back(entry);
    if (entries.size() > MAX_HISTORY_ENTRIES)
        entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(MAX_HISTORY_ENTRIES));
    // The caller is not told of a failed save, since the transcription was already delivered;
    // the log keeps a trace of the lost entry.
    if (auto saved = save_history(entries); !saved)
        append_log("app", "A transcription was not saved to the history: " + saved.error());
}

std::uint32_t count_words(std::string_view text)
{
    std::uint32_t words = 0;
    bool in_word = false;
    for (std::size_t pos = 0; pos < text.size();) {
        Utf8Char c = decode_utf8_at(text, pos);
        pos += c.length;
        bool space = c.valid && is_white_space(c.code);
        if (!space && !in_word)
            ++words;
        in_word = !space;
    }
    return words;
}

}
