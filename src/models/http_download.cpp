#include "models/http_download.h"

#include "base/atomic_file.h"
#include "base/text.h"

#include <curl/curl.h>

#include <exception>
#include <memory>
#include <new>
#include <utility>

namespace tamberlyn {

namespace {

// Debian's bundle, for a libcurl that does not say where its own default is.
constexpr const char* FALLBACK_CA_BUNDLE = "/etc/ssl/certs/ca-certificates.crt";

bool curl_ready()
{
    // Thread-safe one-time initialisation; libcurl must be set up before the first handle.
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

bool starts_with_no_case(std::string_view text, std::string_view prefix)
{
    return equals_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

// Shared between http_get and the two C callbacks. The callbacks never throw: every failure
// is parked here and the callback returns a value that makes libcurl stop.
struct Transfer {
    CURL* handle = nullptr;
    HttpBodySink* sink = nullptr;
    bool location_in_this_response = false;
    bool head_seen = false;
    std::optional<std::uint64_t> announced;
    std::uint64_t delivered = 0;
    std::optional<std::string> sink_error;
    std::optional<std::string> callback_failure;  // an exception caught at the C boundary

    // Decides whether the response whose header block just ended is the one carrying the body.
    // libcurl follows every 3xx response that names a Location (failing once the redirect limit
    // is passed), so any other response is final.
    bool finish_header_block()
    {
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        bool followed = status >= 300 && status <= 399 && location_in_this_response;
        if (status < 200 || followed)
            return true;
        return deliver_head(status);
    }

    bool deliver_head(long status)
    {
        head_seen = true;
        curl_off_t length = -1;
        curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length >= 0)
            announced = static_cast<std::uint64_t>(length);
        auto result = sink->on_head(HttpHead{status, announced});
        if (!result.ok()) {
            sink_error = result.error();
            return false;
        }
        return true;
    }
};

size_t on_header(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    try {
        std::string_view line(data, bytes);
        // Trailer fields after a chunked body come through here too; the head is already known.
        if (transfer.head_seen)
            return bytes;
        if (starts_with_no_case(line, "HTTP/")) {
            transfer.location_in_this_response = false;
        } else if (starts_with_no_case(line, "location:")) {
            transfer.location_in_this_response = true;
        } else if (line == "\r\n" || line == "\n") {
            if (!transfer.finish_header_block())
                return 0;
        }
        return bytes;
    } catch (const std::exception& e) {
        transfer.callback_failure = e.what();
    } catch (...) {
        transfer.callback_failure = "unexpected failure while reading the response head";
    }
    return 0;
}

size_t on_body(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    try {
        if (!transfer.head_seen) {
            // A head without the closing blank line cannot reach here over HTTP/1.1 or 2, but
            // the body must never be written before the status has been checked.
            long status = 0;
            curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
            if (!transfer.deliver_head(status))
                return 0;
        }
        auto result = transfer.sink->on_chunk(std::string_view(data, bytes));
        if (!result.ok()) {
            transfer.sink_error = result.error();
            return 0;
        }
        transfer.delivered += bytes;
        return bytes;
    } catch (const std::exception& e) {
        transfer.callback_failure = e.what();
    } catch (...) {
        transfer.callback_failure = "unexpected failure while receiving the body";
    }
    return 0;
}

std::string describe(CURLcode code, const char* error_buffer, const HttpGetOptions& options)
{
    std::string detail = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
    if (code == CURLE_OPERATION_TIMEDOUT && detail.rfind("Operation too slow", 0) == 0)
        return "the transfer stalled: no data arrived for " + std::to_string(options.stall_after.count()) + " seconds";
    return detail;
}

// The system's trusted certificates followed by the extra file, as one PEM blob: naming a CA
// file to libcurl would replace the system's bundle rather than add to it.
std::optional<std::string> combined_ca_bundle(const std::filesystem::path& extra, std::string& error)
{
    auto extra_pem = read_whole_file(extra);
    if (!extra_pem) {
        error = "cannot read the CA certificate file " + extra.string();
        return std::nullopt;
    }
    const auto* info = curl_version_info(CURLVERSION_NOW);
    const char* system_path = info && info->cainfo ? info->cainfo : FALLBACK_CA_BUNDLE;
    std::string bundle = read_whole_file(system_path).value_or(std::string());
    if (!bundle.empty() && bundle.back() != '\n')
        bundle += '\n';
    bundle += *extra_pem;
    return bundle;
}

HttpFailure failure(HttpFailure::Stage stage, std::string description)
{
    return HttpFailure{stage, std::move(description)};
}

}

std::optional<HttpFailure> http_get(const std::string& url, const HttpGetOptions& options, HttpBodySink& sink)
{
    if (!curl_ready())
        return failure(HttpFailure::Stage::Request, "the HTTP client could not be initialised");
    EasyHandle easy(curl_easy_init());
    if (!easy)
        return failure(HttpFailure::Stage::Request, "the HTTP client could not be created");
    CURL* h = easy.get();

    std::string ca_blob;
    if (options.extra_ca_file) {
        std::string error;
        auto bundle = combined_ca_bundle(*options.extra_ca_file, error);
        if (!bundle)
            return failure(HttpFailure::Stage::Request, error);
        ca_blob = std::move(*bundle);
    }

    Transfer transfer;
    transfer.handle = h;
    transfer.sink = &sink;
    char error_buffer[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    // Model files only ever come over verified TLS, also after a redirect to a mirror.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_blob.empty()) {
        curl_blob blob{ca_blob.data(), ca_blob.size(), CURL_BLOB_COPY};
        curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    }
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, options.max_redirects);
    // No overall time-out: a 1.5 GB model on a slow line takes long. Only a silent line fails.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_after.count()));
    // A proxy's own CONNECT reply is not the server's head.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

    CURLcode code = curl_easy_perform(h);

    if (transfer.sink_error)
        return failure(HttpFailure::Stage::Sink, *transfer.sink_error);
    auto stage = transfer.head_seen ? HttpFailure::Stage::Body : HttpFailure::Stage::Request;
    if (transfer.callback_failure)
        return failure(stage, *transfer.callback_failure);
    if (code != CURLE_OK)
        return failure(stage, describe(code, error_buffer, options));
    if (!transfer.head_seen) {
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        if (!transfer.deliver_head(status))
            return failure(HttpFailure::Stage::Sink, *transfer.sink_error);
    }
    // libcurl reports a connection that closes before the announced length; this check keeps
    // a short body from ever counting as complete, whatever the transport said.
    if (transfer.announced && transfer.delivered != *transfer.announced) {
        return failure(HttpFailure::Stage::Body,
                       "the body ended after " + std::to_string(transfer.delivered) + " of "
                           + std::to_string(*transfer.announced) + " announced bytes");
    }
    return std::nullopt;
}

std::string http_status_text(long status)
{
    static constexpr std::pair<long, const char*> REASONS[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    const char* reason = "<unknown status code>";
    for (const auto& [code, phrase] : REASONS) {
        if (code == status)
            reason = phrase;
    }
    return std::to_string(status) + " " + reason;
}

}
