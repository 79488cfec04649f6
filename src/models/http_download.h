#pragma once

#include "base/result.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tamberlyn {

// The head of the response that carries the body, after every redirect has been followed.
struct HttpHead {
    long status = 0;
    std::optional<std::uint64_t> content_length;  // none when the response announces no length
};

// Receives one streamed GET. Both calls run on the thread that called http_get, in order:
// on_head once, then on_chunk for each piece of the body as it arrives. An error from either
// stops the transfer and is handed back unchanged.
class HttpBodySink {
public:
    virtual ~HttpBodySink() = default;
    virtual Status on_head(const HttpHead& head) = 0;
    virtual Status on_chunk(std::string_view chunk) = 0;
};

struct HttpGetOptions {
    long max_redirects = 10;
    // A transfer that delivers no byte for this long fails instead of hanging for ever.
    std::chrono::seconds stall_after{60};
    // A CA certificate file trusted in addition to the system's bundle.
    std::optional<std::filesystem::path> extra_ca_file;
};

struct HttpFailure {
    enum class Stage {
        Request,  // no final response head arrived: connect, TLS, send, redirects
        Body,  // the head arrived, the body did not arrive whole
        Sink,  // the sink refused the head or a chunk; `description` is its error text
    };
    Stage stage;
    std::string description;
};

// GETs an https address (https only, also for every redirect; certificates always verified),
// streaming the body to the sink without ever holding it whole. Blocks the calling thread until
// the transfer ends. Returns nothing on success, else the failure and its stage; never throws
// (an exception inside the transfer fails the stage it was in, with the exception's text).
// `sink` is only borrowed for the call.
std::optional<HttpFailure> http_get(const std::string& url, const HttpGetOptions& options, HttpBodySink& sink);

// "404 Not Found"; a code without a standard reason phrase gives "599 <unknown status code>".
std::string http_status_text(long status);

}
