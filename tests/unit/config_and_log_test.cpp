/*
 * Tests how the configuration folder is picked from the environment, how each log name gets its
 * own file with one Unix-second stamp per call, and how the app-status JSON payload reflects the
 * shared recording duration and output mode. Two helpers save and restore environment variables
 * and the working folder through their destructors. Locals are destroyed in reverse order, so a
 * moved working folder is put back before the temporary folder object declared earlier is
 * destroyed.
 */
#include "base/config_dir.h"
#include "state/app_log.h"
#include "state/app_status.h"

#include "support/fake_app.h"
#include "support/fifo_peer.h"
#include "support/temp_config.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include <sys/stat.h>

using namespace tamberlyn;
using namespace tamberlyn::testing;

namespace {

// Restores the variables a test changes, whatever they were before.
class SavedEnvironment {
public:
    explicit SavedEnvironment(std::initializer_list<const char*> names)
    {
        for (const char* name : names) {
            const char* value = std::getenv(name);
            // A null from getenv is kept as nullopt so the destructor can tell an unset variable
            // from one set to an empty string, and unset it rather than set it empty.
            m_saved.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
        }
    }
    // Only the name pointers are kept, so the names must outlive this object; string literals, as
    // used here, do.
    ~SavedEnvironment()
    {
        for (const auto& [name, value] : m_saved) {
            if (value)
                ::setenv(name, value->c_str(), 1);
            else
                ::unsetenv(name);
        }
    }

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
};

// Runs a piece of the test with the current folder moved, then moves it back.
class InFolder {
public:
    // The old folder is read in the initialiser before the change; if the change throws, no
    // destructor runs and the folder stays as it was.
    explicit InFolder(const std::filesystem::path& folder)
        : m_old(std::filesystem::current_path())
    {
        std::filesystem::current_path(folder);
    }
    ~InFolder() { std::filesystem::current_path(m_old); }

private:
    std::filesystem::path m_old;
};

// Whole seconds since the Unix epoch, the scale the log stamps are compared on.
long long unix_now()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}

TEST(ConfigDir, TheVariableIsUsedAsItStandsAndCreated)
{
    TempConfigDir dir;
    auto nested = dir.path() / "x" / "y";
    ::setenv("TAMBERLYN_CONFIG_DIR", nested.c_str(), 1);
    // An absolute value comes back unchanged, and both missing levels x and y are created.
    EXPECT_EQ(config_dir(), nested);
    EXPECT_TRUE(std::filesystem::is_directory(nested));

    // A relative value is relative to the current folder.
    InFolder here(dir.path());
    ::setenv("TAMBERLYN_CONFIG_DIR", "rel", 1);
    // A relative value is returned as given, not made absolute, while the folder itself is created
    // under the current one.
    EXPECT_EQ(config_dir(), std::filesystem::path("rel"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "rel"));
}

TEST(ConfigDir, AnEmptyValueMeansTheCurrentFolderAndCreatesNothing)
{
    TempConfigDir dir;
    InFolder here(dir.path());
    ::setenv("TAMBERLYN_CONFIG_DIR", "", 1);
    // An empty path stands for the current folder, so the log lands directly in it.
    EXPECT_EQ(config_dir(), std::filesystem::path());
    append_log("app", "x");
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "app.log"));
    // Exactly one entry, app.log, shows no subfolder was created for the empty value.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator{}), 1);
}

TEST(ConfigDir, UnsetFallsBackToTheUserConfigFolderThenTheCurrentFolder)
{
    TempConfigDir dir;
    // Both fallback variables are removed in turn below, so they are saved and put back when the
    // test ends.
    SavedEnvironment saved{"XDG_CONFIG_HOME", "HOME"};
    ::unsetenv("TAMBERLYN_CONFIG_DIR");

    ::setenv("XDG_CONFIG_HOME", (dir.path() / "xdg").c_str(), 1);
    // First fallback: the XDG folder plus the program's folder name, created if missing.
    EXPECT_EQ(config_dir(), dir.path() / "xdg" / "Tamberlyn");
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "xdg" / "Tamberlyn"));

    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", (dir.path() / "home").c_str(), 1);
    // With XDG unset, HOME/.config is used; only the returned path is checked for this step.
    EXPECT_EQ(config_dir(), dir.path() / "home" / ".config" / "Tamberlyn");

    ::unsetenv("HOME");
    InFolder here(dir.path());
    // With neither set, a relative name under the current folder is returned and created.
    EXPECT_EQ(config_dir(), std::filesystem::path("Tamberlyn"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "Tamberlyn"));
}

TEST(AppLog, AppendsOneStampedLinePerCallAndKeepsInnerLineBreaks)
{
    TempConfigDir dir;
    auto before = unix_now();
    append_log("app", "x");
    append_log("app", "two\nlines");
    append_log("perf", "timing");
    auto after = unix_now();

    std::smatch match;
    auto app_log = read_file(dir.path() / "app.log");
    // The pattern needs a positive decimal stamp in brackets, a space, the message and a newline;
    // the inner newline of the second call passes through, so "two\nlines" spans two file lines
    // under one stamp.
    ASSERT_TRUE(std::regex_match(app_log, match, std::regex(R"(\[([1-9][0-9]*)\] x\n\[[0-9]+\] two\nlines\n)")))
        << app_log;
    auto stamp = std::stoll(match[1]);
    // before and after bracket all calls, so the stamp lies in the inclusive range even across a
    // second boundary.
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    // Each name has its own file: perf.log holds only its single line.
    EXPECT_TRUE(std::regex_match(read_file(dir.path() / "perf.log"), std::regex(R"(\[[0-9]+\] timing\n)")));
}

TEST(AppStatus, PayloadCarriesTheDurationAndOutputModeInForce)
{
    FakeApp fake;
    // Defaults give a duration of 0.0 and autoPaste mode, as the first payload shows.
    emit_app_status(fake.app, StatusKind::Idle, "Tamberlyn ready.");

    AppSettings clipboard_only;
    clipboard_only.outputMode = OutputMode::ClipboardOnly;
    fake.state.current_settings.set(clipboard_only);
    fake.state.recording_duration.set(2.5);
    // The quotes in the message must come out escaped in the JSON payload.
    emit_app_status(fake.app, StatusKind::Transcribing, "Transcribing \"audio\"...");
    emit_app_status(fake.app, StatusKind::Error, "bad");
    emit_app_status(fake.app, StatusKind::Recording, "");

    auto events = fake.shell.events_named("app-status");
    // Four emits give exactly four events; the empty message of the last still emits.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].payload,
              R"({"state":"idle","message":"Tamberlyn ready.","recordingDuration":0.0,)"
              R"("canAutoPaste":true,"outputMode":"autoPaste"})");
    EXPECT_EQ(events[1].payload,
              R"({"state":"transcribing","message":"Transcribing \"audio\"...",)"
              R"("recordingDuration":2.5,"canAutoPaste":true,"outputMode":"clipboardOnly"})");
    // Only the state spelling is checked here, and for recording that an empty message stays as ""
    // rather than being dropped.
    EXPECT_NE(events[2].payload.find(R"("state":"error")"), std::string::npos);
    EXPECT_NE(events[3].payload.find(R"("state":"recording","message":"")"), std::string::npos);
}

TEST(AppLog, ALogThatIsNoRegularFileIsSkippedWithoutWaiting)
{
    TempConfigDir dir;
    const auto fifo = dir.path() / "app.log";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for writing blocks until a reader appears; the append must return although
    // nothing opens the FIFO.
    EXPECT_TRUE(returns_without_a_peer(fifo, O_RDONLY, [] { append_log("app", "x"); }));
    // The FIFO stays in place; the log writer neither removes nor replaces it.
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}
