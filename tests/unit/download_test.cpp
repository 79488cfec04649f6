// Model download against a loopback HTTPS server (tests/integration/https_server.py) that this
// test starts as a subprocess and stops at the end.
#include "models/catalogue.h"
#include "models/download.h"
#include "models/http_download.h"
#include "support/fake_app.h"
#include "support/fifo_peer.h"
#include "support/temp_config.h"
#include "support/watchdog.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Declared here for posix_spawnp, so the server gets this process's environment.
extern char** environ;

using namespace tamberlyn;
using namespace tamberlyn::testing;
namespace fs = std::filesystem;

namespace {

// The request path the server is told how to answer for tiny.en.
const std::string TINY_PATH = "/whisper.cpp/resolve/main/ggml-tiny.en.bin";

// The server as a child process driven by one command line and one reply line at a time.
class ServerProcess {
public:
    // The child's stdin is the read end of to_child and its stdout the write end of from_child;
    // the child closes the parent's ends, or it would hold its own stdin open and never see end of
    // input.
    explicit ServerProcess(const fs::path& workdir)
    {
        int to_child[2];
        int from_child[2];
        if (::pipe(to_child) != 0 || ::pipe(from_child) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
        posix_spawn_file_actions_addclose(&actions, to_child[1]);
        posix_spawn_file_actions_addclose(&actions, from_child[0]);
        // Found from this source file's location, two levels up then integration, so the path does
        // not depend on the working folder.
        std::string script = (fs::path(__FILE__).parent_path().parent_path() / "integration" / "https_server.py")
                                 .string();
        std::string dir = workdir.string();
        char* argv[] = {const_cast<char*>("python3"), script.data(), dir.data(), nullptr};
        // posix_spawnp searches PATH for python3; the script gets the work folder as its one
        // argument.
        int spawned = posix_spawnp(&m_pid, "python3", &actions, nullptr, argv, environ);
        // The parent closes the child's ends, so a read here sees end of file once the child exits
        // instead of waiting on a write end this process still holds.
        posix_spawn_file_actions_destroy(&actions);
        ::close(to_child[0]);
        ::close(from_child[1]);
        m_to = ::fdopen(to_child[1], "w");
        m_from = ::fdopen(from_child[0], "r");
        if (spawned != 0)
            throw std::runtime_error("cannot start python3");
        // The server's first line is a JSON greeting whose base and ca_file fields base() and
        // ca_file() read later.
        m_hello = nlohmann::json::parse(read_line());
    }

    ~ServerProcess()
    {
        std::fclose(m_to);  // end of input stops the server
        std::fclose(m_from);
        // waitpid reaps the child after end of input stops it; within bounds that wait at 30 s.
        int status = 0;
        within(std::chrono::seconds(30), "the test server's exit", [&] { ::waitpid(m_pid, &status, 0); });
    }

    std::string base() const { return m_hello.at("base"); }
    std::string ca_file() const { return m_hello.at("ca_file"); }

    // One command line out, one JSON reply line back; the flush is needed because a pipe stream is
    // fully buffered, so the server would otherwise never see the command.
    nlohmann::json command(const std::string& line)
    {
        std::fprintf(m_to, "%s\n", line.c_str());
        std::fflush(m_to);
        return nlohmann::json::parse(read_line());
    }

    // A route maps a request path to a JSON description of the reply, sent as "route <path>
    // <json>".
    void route(const std::string& path, const nlohmann::json& route) { command("route " + path + " " + route.dump()); }
    // The reply is a JSON array of strings, one per request the server has seen; tests compare its
    // length before and after a call.
    std::vector<std::string> requests() { return command("requests").get<std::vector<std::string>>(); }

private:
    std::string read_line()
    {
        std::string line;
        // Reads byte by byte up to a newline, which is dropped, or end of file; a line with
        // nothing read throws below instead of reaching the JSON parser.
        within(std::chrono::seconds(30), "the test server's reply", [&] {
            for (int c; (c = std::fgetc(m_from)) != EOF && c != '\n';)
                line.push_back(static_cast<char>(c));
        });
        if (line.empty())
            throw std::runtime_error("the test server said nothing");
        return line;
    }

    pid_t m_pid = 0;
    FILE* m_to = nullptr;
    FILE* m_from = nullptr;
    nlohmann::json m_hello;
};

struct StatusEvent {
    std::string state;
    std::string message;
    // Defaulted comparison lets vectors of events go straight into EXPECT_EQ, and operator<< below
    // prints them on a mismatch.
    bool operator==(const StatusEvent&) const = default;
};

std::ostream& operator<<(std::ostream& out, const StatusEvent& s) { return out << s.state << ": " << s.message; }

// The control panel ends the download bar it shows when an error status begins with one of the
// texts in this list of the page's.
bool page_recognises_download_failure(const std::string& message)
{
    // The prefix list is parsed once, on the first call, from the file named by the build macro,
    // and kept for every later call.
    static const auto prefixes = nlohmann::json::parse(read_file(TAMBERLYN_PAGE_DOWNLOAD_FAILURES));
    for (const auto& prefix : prefixes) {
        if (message.starts_with(prefix.get<std::string>()))
            return true;
    }
    return false;
}

class ModelDownload : public ::testing::Test {
protected:
    // One server and one work folder serve every test in the suite; the variables point downloads
    // at the server, trust its CA file and cut the stall timeout to 2 seconds, which the stall
    // messages below quote.
    static void SetUpTestSuite()
    {
        s_workdir = std::make_unique<TempConfigDir>();
        s_server = std::make_unique<ServerProcess>(s_workdir->path());
        ::setenv("TAMBERLYN_MODEL_BASE_URL", s_server->base().c_str(), 1);
        ::setenv("TAMBERLYN_CA_FILE", s_server->ca_file().c_str(), 1);
        ::setenv("TAMBERLYN_DOWNLOAD_STALL_SECONDS", "2", 1);
        // A proxy configured on the machine must not stand between the test and its own server.
        ::setenv("NO_PROXY", "127.0.0.1", 1);
    }

    // Whatever failed in a test, the control panel must recognise its error status, or its
    // download bar would stay up after the download ended.
    void TearDown() override
    {
        // Adds the fixture fake's errors to those already collected from each attempt's own fake,
        // then checks every one against the page's list.
        collect_failures(fake);
        for (const auto& message : m_failures)
            EXPECT_TRUE(page_recognises_download_failure(message))
                << "ui/src/download-failures.json has nothing that begins \"" << message << "\"";
    }

    void collect_failures(FakeApp& app)
    {
        for (const auto& event : app.shell.events_named("app-status")) {
            auto payload = nlohmann::json::parse(event.payload);
            // Only error statuses are collected; idle ones are skipped.
            if (payload.at("state") == "error")
                m_failures.push_back(payload.at("message"));
        }
    }

    static void TearDownTestSuite()
    {
        s_server.reset();
        s_workdir.reset();
    }

    ServerProcess& server() { return *s_server; }
    fs::path final_file(const std::string& name = "tiny.en")
    {
        return config.path() / "models" / ("ggml-" + name + ".bin");
    }
    // The partial file is the final name with .tmp appended, e.g. ggml-tiny.en.bin.tmp.
    fs::path partial_file(const std::string& name = "tiny.en") { return final_file(name).string() + ".tmp"; }

    std::vector<StatusEvent> statuses()
    {
        std::vector<StatusEvent> out;
        for (const auto& event : fake.shell.events_named("app-status")) {
            auto payload = nlohmann::json::parse(event.payload);
            out.push_back({payload.at("state"), payload.at("message")});
        }
        return out;
    }

    std::vector<unsigned> progress(const std::string& name = "tiny.en")
    {
        std::vector<unsigned> out;
        for (const auto& event : fake.shell.events_named("model-download-progress")) {
            auto payload = nlohmann::json::parse(event.payload);
            EXPECT_EQ(payload.begin().key(), "model") << event.payload;
            // Only events for the named model are kept, in the order they were emitted.
            if (payload.at("model") == name)
                out.push_back(payload.at("progress"));
        }
        return out;
    }

    using Routes = std::vector<std::pair<std::string, nlohmann::json>>;

    // One download of tiny.en in a configuration folder of its own, after setting the routes.
    struct Attempt {
        TempConfigDir folder;
        FakeApp fake;
        Status result;
        fs::path models() const { return folder.path() / "models"; }
    };

    // Routes go to the shared server first; the download then runs with the attempt's own folder
    // and fake, and its errors are collected for TearDown's check.
    std::unique_ptr<Attempt> attempt(const Routes& routes)
    {
        for (const auto& [path, route] : routes)
            server().route(path, route);
        auto run = std::make_unique<Attempt>();
        run->result = download_model(run->fake.app, "tiny.en");
        collect_failures(run->fake);
        return run;
    }

    // Starts a download of tiny.en (`size` bytes) that the server holds after its first 1000 bytes
    // until the command "release <hold>", and returns once their progress event shows it running.
    std::thread held_download(std::optional<Status>& result, const std::string& hold, size_t size)
    {
        // hold names the word of the later release command; chunks {1000} sends the first 1000
        // bytes as one chunk before the server holds.
        server().route(TINY_PATH, {{"kind", "file"}, {"size", size}, {"chunks", {1000}}, {"hold", hold}});
        // result is captured by reference, so the caller's optional must outlive the thread; it is
        // set only once download_model returns.
        std::thread running([this, &result] { result = download_model(fake.app, "tiny.en"); });
        // Waits up to 2000 × 5 ms, 10 s, for the first progress event; on timeout it returns
        // anyway, so callers that need a running download check progress themselves.
        for (int i = 0; i < 2000 && progress().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return running;
    }

    TempConfigDir config;
    FakeApp fake;
    std::vector<std::string> m_failures;

    // static inline members are created once in SetUpTestSuite and need no definition outside the
    // class.
    static inline std::unique_ptr<TempConfigDir> s_workdir;
    static inline std::unique_ptr<ServerProcess> s_server;
};

// The server's pattern body: byte i is i % 256. Compared as a whole, reported by size.
::testing::AssertionResult holds_pattern(const fs::path& file, size_t size)
{
    std::string bytes = read_file(file);
    // Size is checked first, so the byte loop below never reads past the end.
    if (bytes.size() != size)
        return ::testing::AssertionFailure() << file << " holds " << bytes.size() << " bytes, not " << size;
    for (size_t i = 0; i < size; ++i) {
        // The cast to unsigned char keeps bytes 128 to 255 from turning negative before the
        // compare with i % 256.
        if (static_cast<unsigned char>(bytes[i]) != i % 256)
            return ::testing::AssertionFailure() << file << " differs from the pattern at byte " << i;
    }
    return ::testing::AssertionSuccess();
}

}

TEST(DownloadProgress, PercentIsTruncatedTowardZero)
{
    struct Case {
        std::uint64_t received, total;
        std::uint32_t percent;
    };
    const Case cases[] = {
        {29, 100, 28},  // 0.29 * 100 lies just below 29 in double precision
        {57, 100, 56},   {999, 1000, 99},
        {400, 1000, 40}, {1000, 1000, 100},
        {0, 1000, 0},    {std::uint64_t{1} << 62, 1, 4294967295u},  // limited to the unsigned 32-bit range
    };
    // Truncation, not rounding: 999 of 1000 is 99.9 and reported as 99, while 1000 of 1000 gives
    // 100.
    for (const auto& c : cases)
        EXPECT_EQ(download_progress_percent(c.received, c.total), c.percent) << c.received << "/" << c.total;
}

TEST(HttpStatusText, CodeSpaceAndStandardReasonPhrase)
{
    EXPECT_EQ(http_status_text(404), "404 Not Found");
    EXPECT_EQ(http_status_text(200), "200 OK");
    EXPECT_EQ(http_status_text(503), "503 Service Unavailable");
    // A code without a standard reason phrase gets the fixed text in angle brackets.
    EXPECT_EQ(http_status_text(599), "599 <unknown status code>");
}

TEST_F(ModelDownload, KnownLengthSendsTruncatedProgressPerChunkThenOneHundredAfterTheRename)
{
    // 1000 bytes in chunks of 400, 400 and 200 with 0.3 s pauses between them, so each chunk gets
    // its own progress event.
    server().route(TINY_PATH, {{"kind", "file"}, {"size", 1000}, {"chunks", {400, 400, 200}}, {"pause", 0.3}});

    auto result = download_model(fake.app, "tiny.en");

    ASSERT_TRUE(result.ok()) << result.error();
    // 400/1000 gives 40, 800/1000 gives 80, 1000/1000 gives 100, then one more 100 after the
    // rename.
    EXPECT_EQ(progress(), (std::vector<unsigned>{40, 80, 100, 100}));
    EXPECT_TRUE(holds_pattern(final_file(), 1000));
    EXPECT_FALSE(fs::exists(partial_file()));
    EXPECT_EQ(statuses(),
              (std::vector<StatusEvent>{{"idle", "Downloading model 'tiny.en'..."},
                                        {"idle", "Model 'tiny.en' downloaded."}}));
    EXPECT_FALSE(fake.state.is_downloading.get());
    // The first entry from get_models is read as tiny.en and must now show as downloaded.
    EXPECT_TRUE(get_models(fake.app).front().downloaded);
}

TEST_F(ModelDownload, SuccessfulTransfersWithoutLengthOrThroughRedirects)
{
    struct Case {
        const char* what;
        Routes routes;
        std::vector<unsigned> progress;
    };
    // With length false no length is announced, so no percent can be worked out before the end.
    const nlohmann::json body = {{"kind", "file"}, {"size", 70000}, {"length", false}};
    const std::vector<Case> cases = {
        {"no announced length: only the final 100", {{TINY_PATH, body}}, {100}},
        {"chunked body with a trailer", {{TINY_PATH, {{"kind", "chunked"}, {"size", 70000}}}}, {100}},
        {"two redirects on the same server",
         {{TINY_PATH, {{"kind", "redirect"}, {"location", "{base}/hop"}}},
          {"/hop", {{"kind", "redirect"}, {"location", "{base}/mirror/file"}, {"code", 307}}},
          {"/mirror/file", body}},
         {100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto run = attempt(c.routes);

        ASSERT_TRUE(run->result.ok()) << run->result.error();
        EXPECT_TRUE(holds_pattern(run->models() / "ggml-tiny.en.bin", 70000));
        std::vector<unsigned> seen;
        for (const auto& event : run->fake.shell.events_named("model-download-progress"))
            seen.push_back(nlohmann::json::parse(event.payload).at("progress"));
        // Without a known total, only the final 100 is sent.
        EXPECT_EQ(seen, c.progress);
        EXPECT_FALSE(run->fake.state.is_downloading.get());
    }
}

TEST_F(ModelDownload, FailuresReplyWithTheirTextAsErrorStatusAndClearTheFlag)
{
    struct Case {
        const char* what;
        Routes routes;
        std::string error;  // exact text, or the prefix when `prefix_only`
        bool prefix_only;
        std::optional<size_t> partial_bytes;  // the partial file left behind, if any
    };
    // Failures before any body byte leave no partial file; those after 300 body bytes leave
    // exactly those bytes in the .tmp file, and the stall cases quote the 2 seconds set for the
    // suite.
    const std::vector<Case> cases = {
        {"404",
         {{TINY_PATH, {{"kind", "status"}, {"code", 404}}}},
         "Download failed with status: 404 Not Found",
         false,
         std::nullopt},
        {"a code without a reason phrase",
         {{TINY_PATH, {{"kind", "status"}, {"code", 599}}}},
         "Download failed with status: 599 <unknown status code>",
         false,
         std::nullopt},
        {"redirect to plain http",
         {{TINY_PATH, {{"kind", "redirect"}, {"location", "http://127.0.0.1:9/ggml-tiny.en.bin"}}}},
         "Download request failed: Protocol \"http\" not supported",
         true,
         std::nullopt},
        {"endless redirects",
         {{TINY_PATH, {{"kind", "redirect"}, {"location", "{base}/loop"}}},
          {"/loop", {{"kind", "redirect"}, {"location", "{base}/loop"}}}},
         "Download request failed: Maximum (10) redirects followed",
         false,
         std::nullopt},
        {"server never answers",
         {{TINY_PATH, {{"kind", "stall_head"}}}},
         "Download request failed: the transfer stalled: no data arrived for 2 seconds",
         false,
         std::nullopt},
        {"server closes before the announced length",
         {{TINY_PATH, {{"kind", "file"}, {"size", 1000}, {"close_after", 300}}}},
         "Download error: ",
         true,
         300},
        {"server goes silent in the body",
         {{TINY_PATH, {{"kind", "file"}, {"size", 1000}, {"stall_after", 300}}}},
         "Download error: the transfer stalled: no data arrived for 2 seconds",
         false,
         300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto run = attempt(c.routes);
        const auto& result = run->result;
        auto& app = run->fake;

        ASSERT_FALSE(result.ok());
        // rfind(prefix, 0) returns 0 only when the error begins with the prefix.
        if (c.prefix_only)
            EXPECT_EQ(result.error().rfind(c.error, 0), 0u) << result.error();
        else
            EXPECT_EQ(result.error(), c.error);
        auto models = run->models();
        EXPECT_FALSE(fs::exists(models / "ggml-tiny.en.bin"));
        if (c.partial_bytes)
            EXPECT_TRUE(holds_pattern(models / "ggml-tiny.en.bin.tmp", *c.partial_bytes));
        else
            EXPECT_FALSE(fs::exists(models / "ggml-tiny.en.bin.tmp"));
        auto status = app.shell.events_named("app-status");
        // Exactly two statuses: the starting idle one and the error.
        ASSERT_EQ(status.size(), 2u);
        auto last = nlohmann::json::parse(status.back().payload);
        EXPECT_EQ(last.at("state"), "error");
        // The error status carries the same text as the returned Status.
        EXPECT_EQ(last.at("message"), result.error());
        EXPECT_FALSE(app.state.is_downloading.get());
        EXPECT_FALSE(get_models(app.app).front().downloaded);
    }
}

TEST_F(ModelDownload, FileErrorsAreReportedWithTheSystemsDescription)
{
    server().route(TINY_PATH, {{"kind", "file"}, {"size", 3000}});

    // A folder where the partial file belongs cannot be opened for writing.
    fs::create_directories(partial_file());
    // "Is a directory" is the system's description of why the open failed.
    auto blocked = download_model(fake.app, "tiny.en");
    EXPECT_EQ(blocked.error(), "Failed to create file: Is a directory");
    fs::remove(partial_file());
    // A named pipe there would hold the download, and every later one, until a reader came.
    ASSERT_EQ(::mkfifo(partial_file().c_str(), 0600), 0);
    Status piped = make_error("not run");
    // Opening a FIFO for writing would block until a reader appeared; the download must return
    // with no reader, refusing the file as not regular.
    EXPECT_TRUE(returns_without_a_peer(partial_file(), O_RDONLY, [&] { piped = download_model(fake.app, "tiny.en"); }));
    EXPECT_EQ(piped.error(), "Failed to create file: Not a regular file");
    EXPECT_FALSE(fake.state.is_downloading.get());
    fs::remove(partial_file());

    // A file size limit makes a write fail part-way; what was written stays.
    struct rlimit old_limit;
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    // Going past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default; ignoring it makes
    // the write fail with "File too large" instead.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    // Only the soft limit drops to 1000 bytes, so the old limits can be put back without
    // privileges.
    small.rlim_cur = 1000;
    ::setrlimit(RLIMIT_FSIZE, &small);
    auto too_big = download_model(fake.app, "tiny.en");
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(too_big.error(), "Write error: File too large");
    // The first 1000 of 3000 bytes fit under the limit and stay in the partial file.
    EXPECT_TRUE(holds_pattern(partial_file(), 1000));
    EXPECT_FALSE(fs::exists(final_file()));
    EXPECT_EQ(statuses().back(), (StatusEvent{"error", "Write error: File too large"}));
    EXPECT_FALSE(fake.state.is_downloading.get());
}

TEST_F(ModelDownload, AFolderThatTakesTheModelsNameDuringTheTransferFailsTheRenameAndKeepsThePartialFile)
{
    std::optional<Status> result;
    std::thread running = held_download(result, "rename", 3000);
    // The folder takes the final name while the server holds the body, so the transfer finishes
    // and only the rename fails.
    fs::create_directories(final_file());
    server().command("release rename");
    within(std::chrono::seconds(60), "the download's thread", [&] { running.join(); });

    ASSERT_TRUE(result);
    EXPECT_EQ(result->error(), "Failed to finalize download: Is a directory");
    EXPECT_TRUE(holds_pattern(partial_file(), 3000));
    EXPECT_EQ(statuses().back(), (StatusEvent{"error", "Failed to finalize download: Is a directory"}));
    EXPECT_FALSE(fake.state.is_downloading.get());
}

TEST_F(ModelDownload, UntrustedCertificateIsRefused)
{
    server().route(TINY_PATH, {{"kind", "file"}, {"size", 10}});
    // Saved to be set again after the call, since later tests need the CA file.
    std::string ca_file = s_server->ca_file();
    ::unsetenv("TAMBERLYN_CA_FILE");

    auto result = download_model(fake.app, "tiny.en");

    ::setenv("TAMBERLYN_CA_FILE", ca_file.c_str(), 1);
    ASSERT_FALSE(result.ok());
    // Without the server's CA file the certificate check fails before any body arrives, so no
    // partial file is made.
    EXPECT_EQ(result.error().rfind("Download request failed: ", 0), 0u) << result.error();
    EXPECT_NE(result.error().find("certificate"), std::string::npos) << result.error();
    EXPECT_FALSE(fs::exists(partial_file()));
}

TEST_F(ModelDownload, NameOutsideTheCatalogueFailsAfterTheStartStatusWithoutARequest)
{
    // Counting requests before and after shows that unknown names never reach the server.
    auto before = server().requests().size();

    // Names must match exactly: a different case, a trailing space, an unlisted model and a path
    // are all refused.
    for (const char* name : {"Tiny.en", "tiny.en ", "large", "../../etc/passwd"}) {
        SCOPED_TRACE(name);
        FakeApp app;
        auto result = download_model(app.app, name);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), std::string("Unknown model: ") + name);
        auto status = app.shell.events_named("app-status");
        ASSERT_EQ(status.size(), 2u);
        EXPECT_EQ(nlohmann::json::parse(status[0].payload).at("message"),
                  std::string("Downloading model '") + name + "'...");
        EXPECT_EQ(nlohmann::json::parse(status[1].payload).at("state"), "error");
        EXPECT_FALSE(app.state.is_downloading.get());
    }
    EXPECT_EQ(server().requests().size(), before);
}

TEST_F(ModelDownload, PresentModelFileSucceedsAtOnceWithoutRequestOrProgress)
{
    fs::create_directories(final_file().parent_path());
    write_file(final_file(), "");  // presence alone counts, whatever the size
    auto before = server().requests().size();

    auto result = download_model(fake.app, "tiny.en");

    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(server().requests().size(), before);
    // No progress event is sent when the file is already there.
    EXPECT_TRUE(progress().empty());
    EXPECT_EQ(statuses(),
              (std::vector<StatusEvent>{{"idle", "Downloading model 'tiny.en'..."},
                                        {"idle", "Model 'tiny.en' downloaded."}}));
    EXPECT_FALSE(fake.state.is_downloading.get());
}

TEST_F(ModelDownload, NextAttemptTruncatesThePartialFileButARefusedResponseLeavesIt)
{
    server().route(TINY_PATH, {{"kind", "file"}, {"size", 1000}, {"close_after", 600}});
    ASSERT_FALSE(download_model(fake.app, "tiny.en").ok());
    // The first attempt leaves the 600 bytes sent before the close.
    ASSERT_EQ(fs::file_size(partial_file()), 600u);

    server().route(TINY_PATH, {{"kind", "status"}, {"code", 503}});
    ASSERT_FALSE(download_model(fake.app, "tiny.en").ok());
    // A 503 fails before the partial file is opened, so the 600 bytes stay untouched.
    EXPECT_EQ(fs::file_size(partial_file()), 600u);

    server().route(TINY_PATH, {{"kind", "file"}, {"size", 1000}, {"close_after", 100}});
    ASSERT_FALSE(download_model(fake.app, "tiny.en").ok());
    // A new transfer truncates first: 100 pattern bytes remain, not 600 with the first 100
    // rewritten.
    EXPECT_TRUE(holds_pattern(partial_file(), 100));
}

TEST_F(ModelDownload, SecondDownloadWhileOneRunsIsRefusedWithoutStatusAndTheFirstGoesOn)
{
    std::optional<Status> first;
    std::thread running = held_download(first, "first", 5000);
    // The first chunk's progress event shows that the first download holds the flag.
    ASSERT_FALSE(progress().empty());
    auto statuses_before = statuses().size();

    // base.en is a different model, so the refusal comes from the shared flag, not the name.
    auto second = download_model(fake.app, "base.en");

    EXPECT_FALSE(second.ok());
    EXPECT_EQ(second.error(), "Another model download is already in progress.");
    // The refusal emits no status, so the first download's status flow is left as it was.
    EXPECT_EQ(statuses().size(), statuses_before);
    EXPECT_TRUE(fake.state.is_downloading.get());

    server().command("release first");
    within(std::chrono::seconds(60), "the download's thread", [&] { running.join(); });
    ASSERT_TRUE(first && first->ok()) << (first ? first->error() : "no result");
    EXPECT_TRUE(holds_pattern(final_file(), 5000));
    EXPECT_FALSE(fake.state.is_downloading.get());
    EXPECT_EQ(statuses().back(), (StatusEvent{"idle", "Model 'tiny.en' downloaded."}));

    // The flag is free again: the next download is admitted.
    server().route("/whisper.cpp/resolve/main/ggml-base.en.bin", {{"kind", "file"}, {"size", 10}});
    // base.en is not held, so this download runs to the end at once.
    EXPECT_TRUE(download_model(fake.app, "base.en").ok());
}

// The partial file's name is the program's own, but a link or a second name of a user's file may
// stand there. Writing through it once put the model into the user's file and made the model's
// name a link to it.
TEST_F(ModelDownload, ThePartialFileIsCreatedAfreshNeverWrittenThroughALink)
{
    server().route(TINY_PATH, {{"kind", "file"}, {"size", 1000}});
    struct Case {
        const char* name;
        // A plain function pointer; the lambdas capture nothing, so each converts to it.
        void (*make)(const fs::path& users_file, const fs::path& partial);
    };
    const Case cases[] = {
        {"link to a file of the user's",
         [](const fs::path& users, const fs::path& partial) { fs::create_symlink(users, partial); }},
        {"second name of a file of the user's",
         [](const fs::path& users, const fs::path& partial) { fs::create_hard_link(users, partial); }},
        {"link to a file not there yet",
         [](const fs::path& users, const fs::path& partial) {
             // Removing the user's file first leaves a dangling link, through which a write would
             // create that file.
             fs::remove(users);
             fs::create_symlink(users, partial);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempConfigDir folder;
        FakeApp app;
        const auto models = folder.path() / "models";
        fs::create_directories(models);
        const auto users_file = folder.path() / "notes.txt";
        write_file(users_file, "the user's own words");
        c.make(users_file, models / "ggml-tiny.en.bin.tmp");
        // Noted before the download, so the check below knows which outcome to expect.
        const bool users_file_existed = fs::exists(users_file);

        auto result = download_model(app.app, "tiny.en");

        ASSERT_TRUE(result.ok()) << result.error();
        // symlink_status does not follow links, so this fails if the final name is a link.
        EXPECT_EQ(fs::symlink_status(models / "ggml-tiny.en.bin").type(), fs::file_type::regular);
        EXPECT_TRUE(holds_pattern(models / "ggml-tiny.en.bin", 1000));
        if (users_file_existed)
            EXPECT_TRUE(read_file(users_file) == "the user's own words") << "the user's file was written";
        else
            EXPECT_FALSE(fs::exists(users_file));
    }
}

TEST_F(ModelDownload, APartialFileSwappedForALinkDuringTheDownloadNeverBecomesTheModel)
{
    server().route(TINY_PATH, {{"kind", "file"}, {"size", 5000}, {"chunks", {1000}}, {"hold", "swap"}});
    const auto users_file = config.path() / "notes.txt";
    write_file(users_file, "the user's own words");
    std::optional<Status> result;
    std::thread running([&] { result = download_model(fake.app, "tiny.en"); });
    for (int i = 0; i < 2000 && progress().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(progress().empty());
    // The partial file is replaced while the server holds the body after the first 1000 bytes.
    fs::remove(partial_file());
    fs::create_symlink(users_file, partial_file());

    server().command("release swap");
    within(std::chrono::seconds(60), "the download's thread", [&] { running.join(); });

    ASSERT_TRUE(result && !result->ok());
    // The swap is found when the download finalises, so no rename happens and the final name never
    // appears.
    EXPECT_EQ(result->error(), "Failed to finalize download: the partial file was replaced during the download");
    EXPECT_EQ(fs::symlink_status(final_file()).type(), fs::file_type::not_found);
    EXPECT_EQ(read_file(users_file), "the user's own words");
    EXPECT_FALSE(fake.state.is_downloading.get());
}
