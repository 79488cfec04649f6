#include "base/atomic_file.h"

#include "main/startup.h"
#include "support/fifo_peer.h"
#include "support/temp_config.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tamberlyn;
using namespace tamberlyn::testing;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> temporaries_in(const fs::path& folder, std::string_view of = "")
{
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) {
        auto name = item.path().filename().string();
        if (name.find(".tmp-") != std::string::npos && name.starts_with(of))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Kills a process that saves `file` over and over until a kill has landed in the middle of a
// save, as a crash or a power-off of the session does. The kill follows the sight of a temporary
// file, so it lands mid-save however slowly the writer starts (sanitizer builds, a busy machine).
void kill_writers_mid_save(const fs::path& file)
{
    const std::string big(2'000'000, 'x');
    const std::string name = file.filename().string() + ".tmp-";
    for (int kills = 0; kills < 300 && temporaries_in(file.parent_path(), name).empty(); ++kills) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;)
                (void)write_file_atomically(file, big);
        }
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (temporaries_in(file.parent_path(), name).empty() && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    ASSERT_FALSE(temporaries_in(file.parent_path(), name).empty()) << "no kill landed mid-save";
}

mode_t mode_of(const fs::path& path)
{
    struct stat info { };
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

}

TEST(AtomicFile, StartUpRemovesWhatKilledSavesLeftBehind)
{
    TempConfigDir dir;
    kill_writers_mid_save(dir.path() / "settings.json");
    kill_writers_mid_save(dir.path() / "history.json");
    write_file(dir.path() / "other.json.tmp-abc123", "not one of ours");

    AppSettings settings;
    (void)load_core_settings(settings);

    EXPECT_EQ(temporaries_in(dir.path()), std::vector<std::string>{"other.json.tmp-abc123"});
}

TEST(AtomicFile, AWriteRemovesEarlierLeftoversButNotAWriteInProgress)
{
    TempConfigDir dir;
    auto file = dir.path() / "data.json";
    write_file(dir.path() / "data.json.tmp-Abc123", "old contents of a killed save");
    write_file(dir.path() / "data.json.tmp-Zz9Zz9", "another");
    // A leftover of a version that copied a mode without the owner's read permission.
    write_file(dir.path() / "data.json.tmp-noread", "unreadable");
    ::chmod((dir.path() / "data.json.tmp-noread").c_str(), 0);
    // Names that only look alike belong to someone else.
    for (const char* foreign :
         {"data.json.tmp-abc", "data.json.tmp-abc1234", "data.json.tmp-ab.123", "xdata.json.tmp-abc123"})
        write_file(dir.path() / foreign, "foreign");

    // A save in progress holds a lock on its temporary file, here as another process would.
    auto in_progress = dir.path() / "data.json.tmp-InPrg1";
    write_file(in_progress, "half");
    int held = ::open(in_progress.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    ASSERT_TRUE(write_file_atomically(file, "new"));
    EXPECT_EQ(read_file(file), "new");
    EXPECT_EQ(temporaries_in(dir.path()),
              (std::vector<std::string>{"data.json.tmp-InPrg1", "data.json.tmp-ab.123", "data.json.tmp-abc",
                                        "data.json.tmp-abc1234", "xdata.json.tmp-abc123"}));

    // Once its writer is gone, the next clean-up takes it.
    ::close(held);
    remove_leftover_temporaries(file);
    EXPECT_FALSE(fs::exists(in_progress));
}

TEST(AtomicFile, ConcurrentWritersOfOneFileNeverRemoveEachOthersTemporaries)
{
    TempConfigDir dir;
    auto file = dir.path() / "shared.json";
    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&file, &failures, t] {
            for (int i = 0; i < 100; ++i) {
                if (!write_file_atomically(file, std::string(10'000, static_cast<char>('a' + t))))
                    ++failures;
            }
        });
    }
    for (auto& writer : writers)
        writer.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(temporaries_in(dir.path()).empty());
    EXPECT_EQ(read_file(file).size(), 10'000u);
}

// A write that replaces a link puts a private file of its own in the link's place; the file the
// link pointed to, its mode and whatever lies beside it stay as they were, and a link that leads
// nowhere creates nothing at its target.
TEST(AtomicFile, ReplacingALinkLeavesWhatItPointedToAsItWas)
{
    TempConfigDir dir;
    const auto elsewhere = dir.path() / "elsewhere";
    fs::create_directories(elsewhere);
    const auto target = elsewhere / "launcher";
    write_file(target, "the user's own file");
    ::chmod(target.c_str(), 0755);
    // A leftover of a write to the target, which only a write to the target may clean up.
    write_file(elsewhere / "launcher.tmp-abc123", "leftover");
    const auto missing = elsewhere / "missing";
    for (const auto& pointed_to : {target, missing}) {
        SCOPED_TRACE(pointed_to.string());
        const auto link = dir.path() / "entry";
        fs::remove(link);
        fs::create_symlink(pointed_to, link);
        ASSERT_TRUE(write_file_atomically(link, "new", AtLink::replace_link));
        EXPECT_EQ(fs::symlink_status(link).type(), fs::file_type::regular);
        EXPECT_EQ(read_file(link), "new");
        EXPECT_EQ(mode_of(link), 0600);
        EXPECT_EQ(read_file(target), "the user's own file");
        EXPECT_EQ(mode_of(target), 0755);
        EXPECT_FALSE(fs::exists(missing));
        EXPECT_EQ(temporaries_in(elsewhere), std::vector<std::string>{"launcher.tmp-abc123"});
        EXPECT_TRUE(temporaries_in(dir.path()).empty());
    }
}

TEST(AtomicFile, TheOwnerCanAlwaysReadAndWriteTheSavedFile)
{
    struct Case {
        mode_t before;
        mode_t after;
    };
    for (const auto& c :
         {Case{0000, 0600}, Case{0044, 0644}, Case{0400, 0600}, Case{0200, 0600}, Case{0640, 0640}, Case{0755, 0755}}) {
        TempConfigDir dir;
        auto file = dir.path() / "settings.json";
        write_file(file, "old");
        ::chmod(file.c_str(), c.before);
        ASSERT_TRUE(write_file_atomically(file, "new"));
        EXPECT_EQ(mode_of(file), c.after) << std::oct << c.before;
    }
    TempConfigDir dir;
    ASSERT_TRUE(write_file_atomically(dir.path() / "fresh.json", "new"));
    EXPECT_EQ(mode_of(dir.path() / "fresh.json"), 0600);
}

TEST(AtomicFile, OnlyRegularFilesAreReadAndNothingElseIsWaitedFor)
{
    TempConfigDir dir;
    const auto fifo = dir.path() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink(fifo, dir.path() / "link-to-pipe");
    fs::create_directory(dir.path() / "folder");
    write_file(dir.path() / "file", "bytes");
    fs::create_symlink(dir.path() / "file", dir.path() / "link-to-file");

    for (const char* name : {"pipe", "link-to-pipe", "folder"}) {
        std::optional<std::string> read;
        EXPECT_TRUE(returns_without_a_peer(fifo, O_WRONLY, [&] { read = read_whole_file(dir.path() / name); }))
            << name << " was waited for";
        EXPECT_EQ(read, std::nullopt) << name;
    }
    EXPECT_EQ(read_whole_file(dir.path() / "link-to-file"), "bytes");
}
