#include "base/atomic_file.h"

#include "main/startup.h"
#include "support/fifo_peer.h"
#include "support/temp_config.h"
#include "support/watchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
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

// Kills a process that saves `file` over and over, many times at different moments of a save, as
// a crash or a power-off of the session does. The file is then the old contents or the new ones,
// never a mixture.
void kill_writers_mid_save(const fs::path& file)
{
    const std::string big(2'000'000, 'x');
    for (int kill = 0; kill < 30; ++kill) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;)
                (void)write_file_atomically(file, big);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500 + 400 * kill));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        if (fs::exists(file)) {
            ASSERT_EQ(read_file(file), big) << "a killed save left a partial " << file;
        }
    }
}

// What a save may find where its file belongs, or at the end of a link there.
enum class Entry { Missing, RegularFile, Pipe, Socket, Device, Folder };

const char* name_of(Entry entry)
{
    switch (entry) {
    case Entry::Missing: return "missing";
    case Entry::RegularFile: return "regular file";
    case Entry::Pipe: return "named pipe";
    case Entry::Socket: return "socket";
    case Entry::Device: return "device";
    case Entry::Folder: return "folder";
    }
    return "?";
}

// The device is a copy of /dev/null's node made here: the real one is never touched.
const dev_t NULL_DEVICE = ::makedev(1, 3);

void make_entry(Entry entry, const fs::path& path)
{
    switch (entry) {
    case Entry::Missing: break;
    case Entry::RegularFile: write_file(path, "old"); break;
    case Entry::Pipe: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
    case Entry::Socket: {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(path.string().size(), sizeof address.sun_path);
        std::strcpy(address.sun_path, path.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
        break;
    }
    case Entry::Device: ASSERT_EQ(::mknod(path.c_str(), S_IFCHR | 0600, NULL_DEVICE), 0) << "needs root"; break;
    case Entry::Folder: fs::create_directory(path); break;
    }
}

// The kind of entry at `path`, links not followed, with a device's number.
std::string entry_at(const fs::path& path)
{
    struct stat info { };
    if (::lstat(path.c_str(), &info) != 0)
        return "missing";
    std::string kind = std::to_string(info.st_mode & S_IFMT);
    if (S_ISCHR(info.st_mode))
        kind += " device " + std::to_string(info.st_rdev);
    if (S_ISLNK(info.st_mode))
        kind += " to " + fs::read_symlink(path).string();
    return kind;
}

mode_t mode_of(const fs::path& path)
{
    struct stat info { };
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

}

// Start-up removes what saves of settings.json and history.json left behind, and only that: a file
// of the user's with a name of the same pattern (a backup, a copy of a leftover) is the user's,
// whether the files sit in the configuration folder or in a folder of dotfiles they link to.
TEST(AtomicFile, StartUpRemovesWhatKilledSavesLeftBehindAndNothingOfTheUsers)
{
    for (bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "linked into a dotfiles folder" : "in the configuration folder");
        TempConfigDir dir;
        const auto kept = linked ? dir.path() / "dotfiles" : dir.path();
        if (linked) {
            fs::create_directory(kept);
            fs::create_symlink("dotfiles/settings.json", dir.path() / "settings.json");
            fs::create_symlink(kept / "history.json", dir.path() / "history.json");
        }
        kill_writers_mid_save(dir.path() / "settings.json");
        kill_writers_mid_save(dir.path() / "history.json");
        // A kill between naming the temporary and renaming it leaves it behind.
        const auto leftover = leftover_of_a_killed_save(kept / "history.json", "[old transcripts]");
        (void)leftover_of_a_killed_save(kept / "settings.json", "{}");
        // A copy of a leftover under the leftover's own inode number carries an inode of its own.
        auto copy = leftover.filename().string();
        copy.replace(copy.size() - 6, 6, "Copy01");
        std::vector<std::string> users = {
            "history.json.tmp-1-abcdef",  // the pattern, with an inode number not its own
            "history.json.tmp-abc123",
            "history.json.tmp-backup",
            "settings.json.tmp-2024v1",
        };
        for (const auto& name : users)
            write_file(kept / name, "the user's");
        fs::copy_file(leftover, kept / copy);
        users.push_back(copy);
        std::sort(users.begin(), users.end());

        AppSettings settings;
        (void)load_core_settings(settings);

        EXPECT_EQ(temporaries_in(kept), users);
        if (linked) {
            EXPECT_TRUE(temporaries_in(dir.path()).empty());
        }
    }
}

TEST(AtomicFile, AWriteRemovesEarlierLeftoversButNotAWriteInProgress)
{
    TempConfigDir dir;
    auto file = dir.path() / "data.json";
    (void)leftover_of_a_killed_save(file, "old contents of a killed save");
    (void)leftover_of_a_killed_save(file, "another");
    // A leftover of a version that copied a mode without the owner's read permission.
    ::chmod(leftover_of_a_killed_save(file, "unreadable").c_str(), 0);
    // Names that only look alike belong to someone else.
    for (const char* foreign : {"data.json.tmp-abc", "data.json.tmp-abc123", "data.json.tmp-1-abc123",
                                "data.json.tmp-ab.123", "xdata.json.tmp-abc123"})
        write_file(dir.path() / foreign, "foreign");

    // A save in progress holds a lock on its temporary file, here as another process would.
    auto in_progress = leftover_of_a_killed_save(file, "half");
    int held = ::open(in_progress.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    ASSERT_TRUE(write_file_atomically(file, "new"));
    EXPECT_EQ(read_file(file), "new");
    std::vector<std::string> kept{in_progress.filename().string(), "data.json.tmp-1-abc123",
                                  "data.json.tmp-ab.123",          "data.json.tmp-abc",
                                  "data.json.tmp-abc123",          "xdata.json.tmp-abc123"};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(temporaries_in(dir.path()), kept);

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
    const auto leftover = leftover_of_a_killed_save(target, "leftover").filename().string();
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
        EXPECT_EQ(temporaries_in(elsewhere), std::vector<std::string>{leftover});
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

// A save of settings.json or history.json once replaced whatever was there, or at the end of a
// link there, with a regular file and reported success: run as root, a link to /dev/null
// replaced the system's /dev/null. Reading refuses all of these, so writing does too.
TEST(AtomicFile, ASaveReplacesOnlyARegularFileWhetherReachedThroughALinkOrNot)
{
    for (Entry entry : {Entry::Missing, Entry::RegularFile, Entry::Pipe, Entry::Socket, Entry::Device, Entry::Folder}) {
        for (bool through_link : {true, false}) {
            SCOPED_TRACE(std::string(name_of(entry)) + (through_link ? " through a link" : " in place"));
            TempConfigDir dir;
            const auto file = dir.path() / "settings.json";
            const auto elsewhere = dir.path() / "elsewhere";
            fs::create_directory(elsewhere);
            const auto target = through_link ? elsewhere / "kept" : file;
            make_entry(entry, target);
            if (through_link)
                fs::create_symlink(target, file);
            const auto file_before = entry_at(file);
            const auto target_before = entry_at(target);

            Status written = write_file_atomically(file, "new");

            const std::string outcome = written ? "saved" : written.error();
            if (entry == Entry::Missing || entry == Entry::RegularFile) {
                EXPECT_EQ(outcome, "saved");
                EXPECT_EQ(read_file(target), "new");
            } else {
                EXPECT_EQ(outcome, "Not a regular file");
                EXPECT_EQ(entry_at(target), target_before);
            }
            if (through_link) {
                EXPECT_EQ(entry_at(file), file_before);
            }
            EXPECT_TRUE(temporaries_in(dir.path()).empty());
            EXPECT_TRUE(temporaries_in(elsewhere).empty());
        }
    }
}

TEST(AtomicFile, ALinkThatLeadsNowhereForeverIsAnErrorAndStays)
{
    TempConfigDir dir;
    const auto file = dir.path() / "history.json";
    fs::create_symlink("loop", dir.path() / "loop");
    fs::create_symlink("loop", file);

    Status written = write_file_atomically(file, "[]");

    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Too many levels of symbolic links");
    EXPECT_EQ(fs::read_symlink(file), "loop");
    EXPECT_TRUE(temporaries_in(dir.path()).empty());
}

// Under a file size limit the system ends a process that writes past it, unless the process has
// said otherwise; the program's start-up does, so that the save fails with its error instead.
// That is a choice for the whole process, made by the programs themselves: loading the settings
// leaves the process's signals as they were.
TEST(AtomicFile, ASavePastTheFileSizeLimitFailsAndTheProgramLives)
{
    TempConfigDir dir;
    const auto file = dir.path() / "history.json";
    write_file(file, "[]");
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        set_up_process();
        rlimit small{1000, 1000};
        ::setrlimit(RLIMIT_FSIZE, &small);
        Status written = write_file_atomically(file, std::string(5000, 'x'));
        ::_exit(!written && written.error() == "File too large" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(within(std::chrono::seconds(30), "the saving child's exit", [&] { return ::waitpid(child, &status, 0); }),
              child);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(file), "[]");
    EXPECT_TRUE(temporaries_in(dir.path()).empty());
}

TEST(AtomicFile, LoadingTheSettingsLeavesTheProcesssSignalsAlone)
{
    TempConfigDir dir;
    auto before = std::signal(SIGXFSZ, SIG_DFL);
    AppSettings settings;
    (void)load_core_settings(settings);
    EXPECT_EQ(std::signal(SIGXFSZ, before), SIG_DFL);
}
