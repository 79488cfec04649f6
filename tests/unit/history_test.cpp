/*
 * Unit tests for the transcription history, covering four areas: which entry forms the parser
 * accepts, the byte-exact file and reply texts, the stats sums, and how load, save, append and
 * clear treat the file on disk. File tests work inside a TempConfigDir, and some point
 * TAMBERLYN_CONFIG_DIR at another folder so the history functions use it. Results are checked
 * through the bytes left on disk and the messages in app.log. Cases include symbolic and hard
 * links, named pipes, folders, damaged files moved aside, a file size limit and concurrent
 * appends. The last tests cover write_file_atomically and count_words.
 */
#include "state/history.h"

#include "base/atomic_file.h"
#include "state/app_log.h"
#include "support/log_lines.h"
#include "support/temp_config.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <optional>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace tamberlyn;
using namespace tamberlyn::testing;

namespace {

// Builds an entry whose timestamp and transcribe duration are fixed, so only text, word count and
// recording duration vary between cases; the 1.0 default gives each entry one second of speaking
// time in the stats cases.
HistoryEntry entry(std::string text, std::uint32_t words, double recording = 1.0)
{
    // Aggregate order is text, timestamp, transcribeDuration, recordingDuration, wordCount, the
    // same order as the array entry form.
    return {std::move(text), 1700000000.5, 0.25, recording, words};
}

// Returns bare file names, not full paths, from one folder level only, so results compare against
// literal name lists.
std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> names;
    for (const auto& item : std::filesystem::directory_iterator(folder))
        names.push_back(item.path().filename());
    // directory_iterator yields no fixed order, so sorting makes the comparison order-independent.
    std::sort(names.begin(), names.end());
    return names;
}

}

TEST(HistoryReader, EntryFormsAndValueRules)
{
    const char* good =
        R"({"text":"hi","timestamp":1.5,"transcribeDuration":0.5,"recordingDuration":2.0,"wordCount":1})";
    struct Case {
        const char* what;
        std::string text;
        bool accepted;
    };
    // Each case gives its input and whether it should parse. A word count must be a plain
    // non-negative integer of at most 4294967295. Durations must fit a double, so 1e999 fails. An
    // entry is either an object with each of the five keys once, extra keys allowed, or an array
    // of exactly five values.
    const Case cases[] = {
        {"empty array", "[]", true},
        {"white space around", " \r\n\t[]\n", true},
        {"object entry", std::string("[") + good + "]", true},
        {"keys in any order and an unknown key",
         R"([{"wordCount":1,"extra":{"x":[1]},"recordingDuration":2,"transcribeDuration":0,"timestamp":3,"text":""}])",
         true},
        {"array entry", R"([["hi",1700000000,0.5,2.0,3]])", true},
        {"largest word count", R"([["hi",1,1,1,4294967295]])", true},
        {"word count with a point", R"([["hi",1,1,1,3.0]])", false},
        {"word count with an exponent", R"([["hi",1,1,1,3e0]])", false},
        {"negative word count", R"([["hi",1,1,1,-1]])", false},
        {"minus zero word count", R"([["hi",1,1,1,-0]])", false},
        {"word count too large", R"([["hi",1,1,1,4294967296]])", false},
        {"null timestamp", R"([["hi",null,1,1,1]])", false},
        {"string duration", R"([["hi",1,"1",1,1]])", false},
        {"number text", R"([[5,1,1,1,1]])", false},
        {"duration beyond a double", R"([["hi",1,1,1e999,1]])", false},
        {"four-value entry", R"([["hi",1,1,1]])", false},
        {"six-value entry", R"([["hi",1,1,1,1,1]])", false},
        {"missing key", R"([{"text":"hi","timestamp":1,"transcribeDuration":1,"recordingDuration":1}])", false},
        {"repeated key",
         R"([{"text":"a","text":"b","timestamp":1,"transcribeDuration":1,"recordingDuration":1,"wordCount":1}])",
         false},
        {"one bad entry spoils all", std::string("[") + good + R"(,["hi",1,1,1,1.5]])", false},
        {"not an array", good, false},
        {"byte-order mark", "\xEF\xBB\xBF[]", false},
        {"trailing value", "[] []", false},
        {"empty text", "", false},
    };
    // Only acceptance is checked here; the streamed name labels which case failed.
    for (const auto& c : cases)
        EXPECT_EQ(history_parse(c.text).has_value(), c.accepted) << c.what;

    // Array and object entries may mix in one list; the integer 1700000000 comes back as the
    // double 1700000000.0 and 2 as 2.0.
    auto mixed = history_parse(R"([["a",1700000000,0.5,2,3],{"text":"b","timestamp":1.25,)"
                               R"("transcribeDuration":0.0,"recordingDuration":4.5,"wordCount":0}])");
    ASSERT_TRUE(mixed);
    EXPECT_EQ(*mixed, (std::vector<HistoryEntry>{{"a", 1700000000.0, 0.5, 2.0, 3}, {"b", 1.25, 0.0, 4.5, 0}}));
}

TEST(HistoryWrittenForm, FileAndReplyFormsByteForByte)
{
    // An empty list writes as the two bytes "[]" in both forms, with no newline inside.
    EXPECT_EQ(history_file_text({}), "[]");
    EXPECT_EQ(history_serialize({}), "[]");

    // The first text holds a quote, a backslash, a tab, two high bytes and a control byte, to pin
    // which bytes get escaped; the second entry holds the largest word count and a very small
    // duration.
    std::vector<HistoryEntry> two{{"Hello \"world\"\\\t\xC3\xA9\x01", 1700000000.0, 0.5, 2.0, 2},
                                  {"x", 1700000001.125, 1e-7, 0.0, 4294967295u}};
    EXPECT_EQ(history_file_text(two),
              "[\n"
              "  {\n"
              "    \"text\": \"Hello \\\"world\\\"\\\\\\t\xC3\xA9\\u0001\",\n"
              "    \"timestamp\": 1700000000.0,\n"
              "    \"transcribeDuration\": 0.5,\n"
              "    \"recordingDuration\": 2.0,\n"
              "    \"wordCount\": 2\n"
              "  },\n"
              "  {\n"
              "    \"text\": \"x\",\n"
              "    \"timestamp\": 1700000001.125,\n"
              "    \"transcribeDuration\": 1e-7,\n"
              "    \"recordingDuration\": 0.0,\n"
              "    \"wordCount\": 4294967295\n"
              "  }\n"
              "]");
    // The reply form carries the same escapes and numbers as the file form but has no white space
    // at all.
    EXPECT_EQ(history_serialize(two),
              R"([{"text":"Hello \"world\"\\\t)"
              "\xC3\xA9"
              R"(\u0001","timestamp":1700000000.0,"transcribeDuration":0.5,)"
              R"("recordingDuration":2.0,"wordCount":2},{"text":"x","timestamp":1700000001.125,)"
              R"("transcribeDuration":1e-7,"recordingDuration":0.0,"wordCount":4294967295}])");
    // Reading the file form back must give the very same entries, so the written numbers lose no
    // precision.
    auto back = history_parse(history_file_text(two));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, two);
}

TEST(HistoryStats, SumsWrapAndAverageDividesFirst)
{
    struct Case {
        const char* what;
        std::vector<HistoryEntry> entries;
        const char* json;
    };
    // Wrap-around: 4294967295 + 2 words overflows the 32-bit sum to 1, and 1 word over 2.0 s gives
    // 1 / 2 * 60 = 30. With zero or negative speaking time the average is 0.0. Dividing first, 80
    // / 30 * 60 = 160, and 1 / 1.1 * 60 prints as 54.54545454545455.
    const Case cases[] = {
        {"empty", {}, R"({"totalEntries":0,"totalWords":0,"totalSpeakingSecs":0.0,"avgWpm":0.0})"},
        {"wrap-around",
         {entry("a", 4294967295u), entry("b", 2)},
         R"({"totalEntries":2,"totalWords":1,"totalSpeakingSecs":2.0,"avgWpm":30.0})"},
        {"no speaking time",
         {entry("a", 5, 0.0), entry("b", 5, 0.0)},
         R"({"totalEntries":2,"totalWords":10,"totalSpeakingSecs":0.0,"avgWpm":0.0})"},
        {"negative speaking time",
         {entry("a", 5, -3.0)},
         R"({"totalEntries":1,"totalWords":5,"totalSpeakingSecs":-3.0,"avgWpm":0.0})"},
        {"160 words per minute",
         {entry("a", 30, 10.0), entry("b", 50, 20.0)},
         R"({"totalEntries":2,"totalWords":80,"totalSpeakingSecs":30.0,"avgWpm":160.0})"},
        {"divide before multiplying",
         {entry("a", 1, 1.1)},
         R"({"totalEntries":1,"totalWords":1,"totalSpeakingSecs":1.1,"avgWpm":54.54545454545455})"},
    };
    // Compares the serialized stats text, so each double's printed form is checked too, e.g. 0.0
    // rather than 0.
    for (const auto& c : cases)
        EXPECT_EQ(history_stats_serialize(compute_history_stats(c.entries)), c.json) << c.what;
}

TEST(HistoryFile, MissingOrUnreadableFilesReadAsEmptyAndStatsFollowTheFile)
{
    TempConfigDir dir;
    // With no history.json, loading and stats give empty results, and the check on the next lines
    // shows neither one creates the file.
    EXPECT_TRUE(load_history().empty());
    EXPECT_EQ(get_history_stats().totalEntries, 0u);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "history.json"));

    // Two array entries: 30 + 50 = 80 words over 10 + 20 = 30 s, so avgWpm is 160; the stats are
    // read from the file rather than from a copy held in memory.
    write_file(dir.path() / "history.json", R"([["a",1,1,10,30],["b",1,1,20,50]])");
    EXPECT_EQ(load_history().size(), 2u);
    EXPECT_EQ(history_stats_serialize(get_history_stats()),
              R"({"totalEntries":2,"totalWords":80,"totalSpeakingSecs":30.0,"avgWpm":160.0})");

    // A leading byte-order mark, or a list whose item is not a valid entry, reads as an empty
    // history rather than an error.
    write_file(dir.path() / "history.json", "\xEF\xBB\xBF[]");
    EXPECT_TRUE(load_history().empty());
    write_file(dir.path() / "history.json", "[\"\xFF\"]");
    EXPECT_TRUE(load_history().empty());
}

TEST(HistoryFile, ClearCreatesTheFolderAndWritesAnEmptyArray)
{
    TempConfigDir dir;
    // Points the configuration folder two levels below a folder that exists, so clear must create
    // both levels before writing "[]".
    auto nested = dir.path() / "not" / "yet";
    ::setenv("TAMBERLYN_CONFIG_DIR", nested.c_str(), 1);
    ASSERT_TRUE(clear_history());
    EXPECT_EQ(read_file(nested / "history.json"), "[]");
}

TEST(HistoryFile, AFailedSaveKeepsTheOldFileAndIsWrapped)
{
    TempConfigDir dir;
    // A folder in the file's place is refused as the reader refuses it, even for root.
    std::filesystem::create_directory(dir.path() / "history.json");
    // A folder named history.json makes the save fail, and the error carries the "Failed to write
    // history: " prefix.
    auto saved = save_history({entry("a", 1)});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Failed to write history: Not a regular file");
    // Clear wraps the save's error once more with its own prefix, so both layers show in the
    // message.
    auto cleared = clear_history();
    ASSERT_FALSE(cleared);
    EXPECT_EQ(cleared.error(), "Failed to clear history: Failed to write history: Not a regular file");
    // After both failures only the folder remains, with no temporary or moved-aside files beside
    // it.
    EXPECT_EQ(files_in(dir.path()), std::vector<std::filesystem::path>{"history.json"});
}

TEST(HistoryFile, ClearLeavesNoCopyOfTheOldEntriesBehindButKeepsTheUsersFiles)
{
    TempConfigDir dir;
    ASSERT_TRUE(save_history({entry("a private sentence", 3)}));
    const auto file = dir.path() / "history.json";
    // The saved bytes hold the private sentence and are reused to fill every leftover file below,
    // so any file that survives the clear would still hold old entries.
    const std::string old_list = read_file(file);
    // What killed saves and damaged files left behind, each holding old entries.
    (void)leftover_of_a_killed_save(file, old_list);
    (void)leftover_of_a_killed_save(file, old_list.substr(0, 20));
    // Moved-aside names end in a number, optionally followed by a second numbered suffix; these
    // two must go on clear.
    write_file(dir.path() / "history.json.unreadable-1700000000", old_list + "garbage");
    write_file(dir.path() / "history.json.unreadable-1700000000-2", "[{");
    // The user's own files, whose names only begin like those.
    const std::vector<std::filesystem::path> users = {"history.json.tmp-backup", "history.json.unreadable-notes",
                                                      "history.json.unreadable-1700000000.bak"};
    // These user files begin with the same prefixes but add other text, so clear must keep them
    // even though they hold old entries.
    for (const auto& name : users)
        write_file(dir.path() / name, old_list);

    ASSERT_TRUE(clear_history());

    // Expected result: the user's three files plus history.json, sorted to match files_in.
    auto expected = users;
    expected.push_back("history.json");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files_in(dir.path()), expected);
    EXPECT_EQ(read_file(file), "[]");
}

// Every file below `folder` whose bytes hold `text`, by its path below `folder`.
std::vector<std::string> files_holding(const std::filesystem::path& folder, std::string_view text)
{
    std::vector<std::string> found;
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
        // Links are skipped because is_regular_file follows them, so the history.json link would
        // otherwise count its target's bytes a second time.
        if (item.is_regular_file() && !item.is_symlink() && read_file(item.path()).find(text) != std::string::npos)
            found.push_back(std::filesystem::relative(item.path(), folder).string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// history.json may be a link to a file kept elsewhere (a dotfiles folder). The append's read, its
// move-aside of an unreadable file and its write, the reader and the clear all act on the file at
// the end of the link; the link itself stays a link to the same place.
TEST(HistoryThroughALink, EveryRoadActsOnTheFileTheLinkLeadsTo)
{
    const std::string secret = "an old private sentence";
    // Cut off partway through an object, so it cannot parse, while it still holds the secret for
    // the later search.
    const std::string broken = "[{\"text\": \"" + secret + "\", \"timest";
    struct Case {
        const char* what;
        std::string link;  // relative to the configuration folder, or absolute
        std::optional<std::string> before;  // the target's bytes before the append
        bool target_folder_exists;
        std::vector<HistoryEntry> after;  // the target's list after the append, when it is made
        std::vector<std::string> log;  // app.log's messages after the append
    };
    TempConfigDir root;
    const auto dotfiles = root.path() / "dotfiles";
    // Covers relative and absolute links to a target that does not exist yet, a target with a
    // valid list, a target whose folder is missing, and a target with damaged bytes.
    const Case cases[] = {
        {"a relative link to a file not made yet",
         "../dotfiles/history.json",
         std::nullopt,
         true,
         {entry("new", 1)},
         {}},
        {"an absolute link to a file not made yet",
         (dotfiles / "history.json").string(),
         std::nullopt,
         true,
         {entry("new", 1)},
         {}},
        {"a link to a kept list",
         "../dotfiles/history.json",
         history_file_text({entry("old", 1)}),
         true,
         {entry("old", 1), entry("new", 1)},
         {}},
        {"a link into a folder that is not there",
         (root.path() / "unmounted" / "history.json").string(),
         std::nullopt,
         false,
         {},
         {"A transcription was not saved to the history: Failed to write history: No such file or directory"}},
        {"a link to a broken file",
         "../dotfiles/history.json",
         broken,
         true,
         {entry("new", 1)},
         {"history.json could not be read; moved it to <aside> and started a new history."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one root, so the configuration and dotfiles folders are rebuilt for each
        // case.
        std::filesystem::remove_all(root.path() / "config");
        std::filesystem::remove_all(dotfiles);
        const auto config = root.path() / "config";
        std::filesystem::create_directories(config);
        std::filesystem::create_directories(dotfiles);
        ::setenv("TAMBERLYN_CONFIG_DIR", config.c_str(), 1);
        const auto link = config / "history.json";
        std::filesystem::create_symlink(c.link, link);
        // A relative link resolves from the folder holding the link, so config /
        // "../dotfiles/history.json" reaches the dotfiles folder.
        const auto target = c.link.starts_with("/") ? std::filesystem::path(c.link) : config / c.link;
        if (c.before)
            write_file(target, *c.before);

        append_history_entry(entry("new", 1));

        ASSERT_TRUE(std::filesystem::is_symlink(link));
        EXPECT_EQ(std::filesystem::read_symlink(link), c.link);
        // The append does not create the target's folder when it is missing; it only logs the
        // failed save.
        EXPECT_EQ(std::filesystem::exists(target.parent_path()), c.target_folder_exists);
        if (c.target_folder_exists) {
            EXPECT_EQ(read_file(target), history_file_text(c.after));
        }
        EXPECT_EQ(load_history(), c.after);
        // app.log may not exist when nothing was logged, so its absence counts as an empty message
        // list.
        auto log = std::filesystem::exists(config / "app.log") ? log_messages(config / "app.log")
                                                               : std::vector<std::string>{};
        // The moved-aside name is only known after the append, so it is found by searching all
        // files for the secret; exactly one must hold it, beside the target, and the single log
        // line must name its full path.
        if (c.before == broken) {
            // The broken bytes stay whole, beside the file they were in.
            const auto aside = files_holding(root.path(), secret);
            ASSERT_EQ(aside.size(), 1u);
            EXPECT_TRUE(aside[0].starts_with("dotfiles/history.json.unreadable-")) << aside[0];
            EXPECT_EQ(read_file(root.path() / aside[0]), broken);
            ASSERT_EQ(log.size(), 1u);
            EXPECT_NE(log[0].find((root.path() / aside[0]).string()), std::string::npos) << log[0];
        } else {
            EXPECT_EQ(log, c.log);
        }

        // Clear runs through the same link; when the target folder is missing it fails and still
        // does not create that folder.
        auto cleared = clear_history();

        EXPECT_TRUE(std::filesystem::is_symlink(link));
        if (c.target_folder_exists) {
            ASSERT_TRUE(cleared) << cleared.error();
            EXPECT_EQ(read_file(target), "[]");
        } else {
            ASSERT_FALSE(cleared);
            EXPECT_EQ(cleared.error(), "Failed to clear history: Failed to write history: No such file or directory");
            EXPECT_FALSE(std::filesystem::exists(target.parent_path()));
        }
        EXPECT_TRUE(load_history().empty());
        // After clear, no file under the root holds the old secret or the new entry, so the
        // moved-aside copy is removed as well.
        EXPECT_EQ(files_holding(root.path(), secret), std::vector<std::string>{});
        EXPECT_EQ(files_holding(root.path(), "\"new\""), std::vector<std::string>{});
    }
}

// Only a regular file is ever moved aside as unreadable: a named pipe, a folder or a link that
// loops, in history.json's place or at the end of its link, is left where and as it is, and the
// entry is not saved.
TEST(HistoryAppend, WhatIsNoRegularFileIsNeitherMovedAsideNorReplaced)
{
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path& folder)> make;
        std::filesystem::path kept;  // what must stay as it was, below the folder
        const char* reason;
    };
    // The first two cases put the odd object at history.json itself; the last two reach it through
    // a link, so the link's target is the one that must stay.
    const Case cases[] = {
        {"a named pipe", [](const auto& folder) { ::mkfifo((folder / "history.json").c_str(), 0600); }, "history.json",
         "Not a regular file"},
        {"a folder", [](const auto& folder) { std::filesystem::create_directory(folder / "history.json"); },
         "history.json", "Not a regular file"},
        {"a link to a named pipe",
         [](const auto& folder) {
             ::mkfifo((folder / "pipe").c_str(), 0600);
             std::filesystem::create_symlink("pipe", folder / "history.json");
         },
         "pipe", "Not a regular file"},
        {"a link that loops",
         [](const auto& folder) {
             std::filesystem::create_symlink("loop", folder / "loop");
             std::filesystem::create_symlink("loop", folder / "history.json");
         },
         "loop", "Too many levels of symbolic links"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempConfigDir dir;
        c.make(dir.path());
        // Records the type without following links, so a link stays recorded as a link and a pipe
        // as a pipe.
        const auto kind = std::filesystem::symlink_status(dir.path() / c.kept).type();

        append_history_entry(entry("new", 1));

        // The object must keep its type after the append: not replaced by a regular file and not
        // moved away.
        EXPECT_EQ(std::filesystem::symlink_status(dir.path() / c.kept).type(), kind);
        auto expected = std::vector<std::string>{
            "A transcription was not saved to the history: Failed to write history: " + std::string(c.reason)};
        EXPECT_EQ(log_messages(dir.path() / "app.log"), expected);
        // No moved-aside file may appear, since only regular files are ever moved aside.
        for (const auto& name : files_in(dir.path()))
            EXPECT_EQ(name.string().find(".unreadable-"), std::string::npos) << name;
    }
}

// settings.json, history.json and the logs are separate files, but a link or a hard link can make
// two of their names one file. A write of the history would then replace the settings (or the
// other way round), and a log would grow lines into them: each refuses and changes nothing.
TEST(KeptFiles, OneFileUnderTwoNamesIsNeitherWrittenNorMovedAside)
{
    const std::string settings_text = "{\"model\": \"base.en\"}";
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path& folder)> make;
    };
    // The four cases make history.json and settings.json one file by a link, by a hard link, by
    // two links to a third file, and by two links with differently spelled paths to a file that
    // does not exist yet.
    const Case cases[] = {
        {"history.json linked to settings.json",
         [&](const auto& folder) {
             write_file(folder / "settings.json", settings_text);
             std::filesystem::create_symlink("settings.json", folder / "history.json");
         }},
        {"a hard link",
         [&](const auto& folder) {
             write_file(folder / "settings.json", settings_text);
             std::filesystem::create_hard_link(folder / "settings.json", folder / "history.json");
         }},
        {"both linked to one file",
         [&](const auto& folder) {
             std::filesystem::create_directory(folder / "dotfiles");
             write_file(folder / "dotfiles" / "kept.json", settings_text);
             std::filesystem::create_symlink("dotfiles/kept.json", folder / "settings.json");
             std::filesystem::create_symlink(folder / "dotfiles" / "kept.json", folder / "history.json");
         }},
        {"both linked to one file not made yet",
         [&](const auto& folder) {
             std::filesystem::create_directory(folder / "dotfiles");
             std::filesystem::create_symlink("dotfiles/kept.json", folder / "settings.json");
             std::filesystem::create_symlink("dotfiles/../dotfiles/kept.json", folder / "history.json");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempConfigDir dir;
        c.make(dir.path());
        // weakly_canonical resolves the links even when the final file does not exist, so the last
        // case still finds the settings path.
        const auto settings_file = std::filesystem::weakly_canonical(dir.path() / "settings.json");
        const auto before = std::filesystem::exists(settings_file) ? std::optional(read_file(settings_file))
                                                                   : std::nullopt;
        const std::string refusal = "Failed to write history: history.json is the same file as settings.json";

        // Clear, save and append must each refuse with the same message, so the shared-file check
        // runs before any write.
        auto cleared = clear_history();
        ASSERT_FALSE(cleared);
        EXPECT_EQ(cleared.error(), "Failed to clear history: " + refusal);
        auto saved = save_history({entry("x", 1)});
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), refusal);
        append_history_entry(entry("x", 1));

        // The settings file must still exist, or still be absent, exactly as before, with its
        // bytes unchanged.
        EXPECT_EQ(std::filesystem::exists(settings_file), before.has_value());
        if (before) {
            EXPECT_EQ(read_file(settings_file), *before);
        }
        EXPECT_EQ(log_messages(dir.path() / "app.log"),
                  std::vector<std::string>{"A transcription was not saved to the history: " + refusal});
        // Searches below the folder recursively, because in two cases the shared file sits in the
        // dotfiles subfolder.
        for (const auto& item : std::filesystem::recursive_directory_iterator(dir.path()))
            EXPECT_EQ(item.path().filename().string().find(".unreadable-"), std::string::npos) << item.path();
    }
}

TEST(KeptFiles, ALogLinkedToTheHistoryOrTheSettingsGrowsNoLinesIntoThem)
{
    TempConfigDir dir;
    ASSERT_TRUE(save_history({entry("kept", 1)}));
    const auto history_before = read_file(dir.path() / "history.json");
    write_file(dir.path() / "settings.json", "{}");
    // app.log becomes a link to history.json and perf.log a hard link to settings.json, so each
    // log write would land in a kept file.
    std::filesystem::create_symlink("history.json", dir.path() / "app.log");
    std::filesystem::create_hard_link(dir.path() / "settings.json", dir.path() / "perf.log");

    append_log("app", "a line");
    append_log("perf", "a timing");

    // The log writes may fail or go elsewhere, but neither kept file may gain any bytes.
    EXPECT_EQ(read_file(dir.path() / "history.json"), history_before);
    EXPECT_EQ(read_file(dir.path() / "settings.json"), "{}");
}

TEST(HistoryAppend, KeepsTheNewest500AndNormalisesTheFile)
{
    TempConfigDir dir;
    std::vector<HistoryEntry> many;
    // 600 entries, more than the append's limit, to check that save and load do not trim.
    for (std::uint32_t i = 0; i < 600; ++i)
        many.push_back(entry(std::to_string(i), i));
    ASSERT_TRUE(save_history(many));
    EXPECT_EQ(load_history().size(), 600u) << "a longer list is read whole";

    // 600 + 1 = 601 entries, trimmed to the newest 500, drops entries "0" to "100", so the first
    // kept entry is "101".
    append_history_entry(entry("new", 1));
    auto kept = load_history();
    ASSERT_EQ(kept.size(), 500u);
    EXPECT_EQ(kept.front().text, "101");
    EXPECT_EQ(kept.back().text, "new");

    // Array entries, integer numbers and unknown keys come back in the written form.
    write_file(dir.path() / "history.json",
               R"([["a",1700000000,1,2,3],{"x":1,"text":"b","timestamp":1,"transcribeDuration":1,)"
               R"("recordingDuration":1,"wordCount":1}])");
    // The append rewrites the whole file, so array entries, integer numbers and unknown keys come
    // back in the normal object form.
    append_history_entry(entry("c", 1));
    EXPECT_EQ(read_file(dir.path() / "history.json"),
              history_file_text({{"a", 1700000000.0, 1.0, 2.0, 3}, {"b", 1.0, 1.0, 1.0, 1}, entry("c", 1)}));
}

TEST(HistoryAppend, AnUnreadableFileIsMovedAsideWithItsBytes)
{
    TempConfigDir dir;
    const std::string damaged = "[{\"text\": \"half-writ";
    write_file(dir.path() / "history.json", damaged);

    // The damaged bytes cannot parse, so the append moves them aside and starts a new list holding
    // only the new entry.
    append_history_entry(entry("fresh", 1));

    EXPECT_EQ(load_history(), std::vector<HistoryEntry>{entry("fresh", 1)});
    std::filesystem::path aside;
    for (const auto& name : files_in(dir.path())) {
        if (name.string().rfind("history.json.unreadable-", 0) == 0)
            aside = name;
    }
    ASSERT_FALSE(aside.empty());
    EXPECT_EQ(read_file(dir.path() / aside), damaged);
    auto log = read_file(dir.path() / "app.log");
    EXPECT_NE(log.find(aside.string()), std::string::npos) << log;
    // Exactly one newline means the move-aside was logged as a single line.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);

    // A second damaged file in the same second gets a name of its own.
    write_file(dir.path() / "history.json", "nope");
    // Both damaged files are moved aside within the same second and must get different names, so
    // two moved-aside files remain.
    append_history_entry(entry("again", 1));
    int asides = 0;
    for (const auto& name : files_in(dir.path()))
        asides += name.string().rfind("history.json.unreadable-", 0) == 0;
    EXPECT_EQ(asides, 2);
}

TEST(HistoryAppend, AnEntryThatCannotBeSavedLeavesOneLineInTheLog)
{
    TempConfigDir dir;
    ASSERT_TRUE(save_history({entry("kept", 1)}));
    const std::string before = read_file(dir.path() / "history.json");
    // A disk that fills up: no file of this process may grow past 4 KiB, so the log's short line
    // still fits where the history's long entry does not.
    struct rlimit old_limit { };
    // Saves the current limit so it can be restored; the limit applies to the whole process, so
    // leaving it set would affect later tests.
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // Ignoring SIGXFSZ makes an oversized write fail with "File too large" instead of killing the
    // test process.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit full = old_limit;
    full.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
    // The 8000-character text cannot fit under the 4096-byte limit, so the save fails while the
    // short log line still fits.
    append_history_entry(entry(std::string(8000, 'w'), 1));
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    // The failed save leaves the previous file byte for byte.
    EXPECT_EQ(read_file(dir.path() / "history.json"), before);
    EXPECT_EQ(log_messages(dir.path() / "app.log"),
              std::vector<std::string>{"A transcription was not saved to the history: Failed to write history: "
                                       "File too large"});
}

TEST(HistoryAppend, ConcurrentAppendsAndClearsNeverLoseAnEntry)
{
    TempConfigDir dir;
    std::vector<std::thread> threads;
    // 4 threads of 25 appends each; all 100 entries must be present, well under the 500 limit.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 25; ++i)
                append_history_entry(entry(std::to_string(t) + ":" + std::to_string(i), 1));
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(load_history().size(), 100u);
    ASSERT_TRUE(clear_history());
    EXPECT_TRUE(load_history().empty());
}

TEST(AtomicFile, ReplacesContentsAndFollowsLinks)
{
    TempConfigDir dir;
    auto target = dir.path() / "real.json";
    auto link = dir.path() / "link.json";
    write_file(target, "old contents that are longer");
    std::filesystem::create_symlink(target, link);
    // Writing through the link replaces the target's contents, including the longer old text, and
    // leaves the link as a link.
    ASSERT_TRUE(write_file_atomically(link, "new"));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(read_file(target), "new");
    // Only the two names remain, so no temporary file is left behind.
    EXPECT_EQ(files_in(dir.path()), (std::vector<std::filesystem::path>{"link.json", "real.json"}));

    auto missing_folder = write_file_atomically(dir.path() / "no" / "file", "x");
    ASSERT_FALSE(missing_folder);
    // The error is the bare system message, without the history prefix added by the history
    // functions.
    EXPECT_EQ(missing_folder.error(), "No such file or directory");
}

TEST(WordCount, RunsOfNonWhiteSpace)
{
    struct Case {
        const char* text;
        std::uint32_t words;
    };
    // Words are runs of non-white-space; the long case joins 14 letters with 13 different
    // separators, a zero-width space does not split a word, and invalid bytes count as part of a
    // word.
    const Case cases[] = {
        {"", 0},
        {"   ", 0},
        {"one", 1},
        {"...", 1},
        {"one\n  two three", 3},
        {" lead and trail\t", 3},
        {"a\u00A0b\u3000c\u2028d\u0085e\u202Ff\u205Fg\u1680h\u2000i\u200Aj\u2029k\x0B"
         "l\x0C"
         "m\rn",
         14},
        {"zero\u200Bwidth", 1},  // U+200B is not White_Space
        {"caf\xC3\xA9 na\xC3\xAFve", 2},
        {"\xFF\xFE broken", 2},
    };
    // The streamed text labels which case failed.
    for (const auto& c : cases)
        EXPECT_EQ(count_words(c.text), c.words) << c.text;
}
