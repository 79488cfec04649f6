#include "models/download.h"

#include "base/atomic_file.h"
#include "base/background_work.h"
#include "base/json_writer.h"
#include "models/catalogue.h"
#include "models/http_download.h"
#include "state/app_status.h"

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <optional>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tamberlyn {

namespace {

constexpr const char* ANOTHER_DOWNLOAD = "Another model download is already in progress.";

// Test-only knobs: the download tests serve files from a loopback server with a self-signed
// certificate and simulate a server that goes silent. Normal use sets neither.
HttpGetOptions download_options()
{
    HttpGetOptions options;
    if (const char* ca_file = std::getenv("TAMBERLYN_CA_FILE"); ca_file && *ca_file)
        options.extra_ca_file = std::filesystem::path(ca_file);
    if (const char* stall = std::getenv("TAMBERLYN_DOWNLOAD_STALL_SECONDS"); stall && *stall) {
        char* end = nullptr;
        long seconds = std::strtol(stall, &end, 10);
        if (*end == '\0' && seconds > 0)
            options.stall_after = std::chrono::seconds(seconds);
    }
    return options;
}

void emit_progress(App& app, const std::string& model_name, std::uint32_t progress)
{
    JsonWriter json;
    json.begin_object().key("model").string(model_name).key("progress").u32(progress).end_object();
    // A progress event that cannot be sent is lost; the download goes on.
    (void)app.shell.emit_event("model-download-progress", json.text());
}

// Writes the body into the partial file as it arrives. The file is created only once the
// status has been checked, so a refused response leaves an earlier partial file untouched.
class PartialFileSink final : public HttpBodySink {
public:
    PartialFileSink(App& app, const std::string& model_name, std::filesystem::path partial_path)
        : m_app(app)
        , m_model_name(model_name)
        , m_partial_path(std::move(partial_path))
    {
    }

    ~PartialFileSink() override
    {
        // After a failure the partial file stays on disk, closed, as far as it was written.
        if (m_fd >= 0)
            ::close(m_fd);
    }

    PartialFileSink(const PartialFileSink&) = delete;
    PartialFileSink& operator=(const PartialFileSink&) = delete;

    Status on_head(const HttpHead& head) override
    {
        if (head.status < 200 || head.status > 299)
            return make_error("Download failed with status: " + http_status_text(head.status));
        m_total = head.content_length.value_or(0);
        m_received = 0;
        // A new file every time: a link or a second name of a user's file in the partial file's
        // place would otherwise take the model, and a named pipe would hold the download.
        auto opened = create_file_afresh(m_partial_path, O_WRONLY);
        if (!opened)
            return make_error("Failed to create file: " + opened.error());
        m_fd = opened.value();
        struct stat created { };
        if (::fstat(m_fd, &created) == 0)
            m_created = {created.st_dev, created.st_ino};
        return Status::success();
    }

    Status on_chunk(std::string_view chunk) override
    {
        while (!chunk.empty()) {
            ssize_t written = ::write(m_fd, chunk.data(), chunk.size());
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0)
                return make_error("Write error: " + system_error_text(errno));
            if (written == 0)
                return make_error("Write error: the file accepted no bytes");
            chunk.remove_prefix(static_cast<size_t>(written));
            m_received += static_cast<std::uint64_t>(written);
        }
        if (m_total != 0)
            emit_progress(m_app, m_model_name, download_progress_percent(m_received, m_total));
        return Status::success();
    }

    // Every write went straight to the file; the data must reach the disk before the rename
    // gives the file its final name, or a power cut could leave an empty model file that counts
    // as downloaded. A network file system may report a lost write only at the close.
    Status finish()
    {
        int fd = std::exchange(m_fd, -1);
        if (fd < 0)
            return Status::success();
        if (::fsync(fd) != 0) {
            auto failure = make_error("Flush error: " + system_error_text(errno));
            ::close(fd);
            return failure;
        }
        if (::close(fd) != 0 && errno != EINTR)
            return make_error("Flush error: " + system_error_text(errno));
        return Status::success();
    }

    // Whether the partial file's name still leads to the file this download wrote. Something
    // put there since (a link to a user's file) must not take the model's name in the rename.
    bool still_named(const std::filesystem::path& path) const
    {
        struct stat entry { };
        return m_created && ::lstat(path.c_str(), &entry) == 0 && S_ISREG(entry.st_mode)
            && entry.st_dev == m_created->first && entry.st_ino == m_created->second;
    }

private:
    App& m_app;
    const std::string& m_model_name;
    std::filesystem::path m_partial_path;
    int m_fd = -1;
    std::optional<std::pair<dev_t, ino_t>> m_created;
    std::uint64_t m_total = 0;
    std::uint64_t m_received = 0;
};

}

std::uint32_t download_progress_percent(std::uint64_t received, std::uint64_t total)
{
    if (total == 0)
        return 0;
    double percent = static_cast<double>(received) / static_cast<double>(total) * 100.0;
    if (!(percent > 0.0))
        return 0;
    if (percent >= 4294967295.0)
        return 4294967295u;
    return static_cast<std::uint32_t>(percent);
}

Status download_model_file(App& app, const std::string& model_name)
{
    auto url = model_download_url(model_name);
    if (!url)
        return make_error("Unknown model: " + model_name);

    auto final_path = models_dir() / model_file_name(model_name);
    if (model_path_exists(final_path))
        return Status::success();
    auto partial_path = final_path;
    partial_path += ".tmp";

    // One client per download: nothing (connections, cookies, TLS sessions) carries over.
    PartialFileSink sink(app, model_name, partial_path);
    if (auto failed = http_get(*url, download_options(), sink)) {
        switch (failed->stage) {
        case HttpFailure::Stage::Request: return make_error("Download request failed: " + failed->description);
        case HttpFailure::Stage::Body: return make_error("Download error: " + failed->description);
        case HttpFailure::Stage::Sink: return make_error(std::move(failed->description));
        }
    }
    if (auto flushed = sink.finish(); !flushed.ok())
        return flushed;

    if (!sink.still_named(partial_path))
        return make_error("Failed to finalize download: the partial file was replaced during the download");
    std::error_code ec;
    std::filesystem::rename(partial_path, final_path, ec);
    if (ec)
        return make_error("Failed to finalize download: " + ec.message());
    sync_folder(final_path.parent_path());

    emit_progress(app, model_name, 100);
    return Status::success();
}

Status download_model(App& app, const std::string& model_name)
{
    // Lets the headless harness wait for a running download before it exits.
    BackgroundWork running;

    bool admitted = app.state.is_downloading.with_lock([](bool& downloading) {
        if (downloading)
            return false;
        downloading = true;
        return true;
    });
    if (!admitted)
        return make_error(ANOTHER_DOWNLOAD);

    emit_app_status(app, StatusKind::Idle, "Downloading model '" + model_name + "'...");

    Status result;
    try {
        result = download_model_file(app, model_name);
    } catch (const std::exception& e) {
        result = make_error(std::string("Download error: ") + e.what());
    }

    // Cleared before the closing status and the reply, so a page reacting to either can start
    // the next download at once.
    app.state.is_downloading.with_lock([](bool& downloading) { downloading = false; });

    if (result.ok())
        emit_app_status(app, StatusKind::Idle, "Model '" + model_name + "' downloaded.");
    else
        emit_app_status(app, StatusKind::Error, result.error());
    return result;
}

}
