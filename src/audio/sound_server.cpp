#include "audio/sound_server.h"

#include "base/text.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>

#include <chrono>
#include <string>

namespace tamberlyn {

namespace {

struct SourceQuery {
    bool failed = false;
    bool server_answered = false;
    bool sources_listed = false;
    std::string default_source_name;
    PulseSources result;
};

InputConfig config_of(const pa_sample_spec& spec)
{
    InputConfig config;
    config.channels = spec.channels;
    config.sample_rate = spec.rate;
    config.format = spec.format == PA_SAMPLE_S16NE ? SampleFormat::I16
        : spec.format == PA_SAMPLE_FLOAT32NE       ? SampleFormat::F32
                                                   : SampleFormat::Other;
    return config;
}

void on_server_info(pa_context*, const pa_server_info* info, void* userdata)
{
    auto& query = *static_cast<SourceQuery*>(userdata);
    query.server_answered = true;
    if (!info) {
        query.failed = true;
        return;
    }
    // A server without any source has no default source name at all.
    query.default_source_name = info->default_source_name ? info->default_source_name : "";
}

void on_source_info(pa_context*, const pa_source_info* info, int end_of_list, void* userdata)
{
    auto& query = *static_cast<SourceQuery*>(userdata);
    if (end_of_list < 0) {
        query.failed = true;
        return;
    }
    if (end_of_list > 0 || !info) {
        query.sources_listed = true;
        return;
    }
    if (info->monitor_of_sink == PA_INVALID_INDEX)
        query.result.has_microphone = true;
    if (info->name && info->name == query.default_source_name)
        query.result.default_source = config_of(info->sample_spec);
}

}

PulseSources pulse_sources(int timeout_ms)
{
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop)
        return {};
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Tamberlyn");
    SourceQuery query;
    query.failed = !context || pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0;

    // The loop runs in small steps so that a server that never answers cannot hold the caller.
    // The source list is asked for once the server has named its default source.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    pa_operation* server_info = nullptr;
    pa_operation* source_list = nullptr;
    while (!query.failed && !query.sources_listed && std::chrono::steady_clock::now() < deadline) {
        const pa_context_state_t state = pa_context_get_state(context);
        if (!PA_CONTEXT_IS_GOOD(state)) {
            query.failed = true;
            break;
        }
        if (state == PA_CONTEXT_READY && !server_info) {
            server_info = pa_context_get_server_info(context, on_server_info, &query);
            query.failed = server_info == nullptr;
        }
        if (query.server_answered && !source_list) {
            source_list = pa_context_get_source_info_list(context, on_source_info, &query);
            query.failed = query.failed || source_list == nullptr;
        }
        if (pa_mainloop_prepare(loop, 10000) < 0 || pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0)
            query.failed = true;
    }

    for (pa_operation* operation : {server_info, source_list}) {
        if (operation) {
            pa_operation_cancel(operation);
            pa_operation_unref(operation);
        }
    }
    if (context) {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    pa_mainloop_free(loop);
    query.result.answered = query.sources_listed && !query.failed;
    // Only the deadline ends the loop with neither an answer nor a failure: no server at all fails
    // at once (no socket, connection refused), while a hung one takes the connection and says
    // nothing, as does a stopped one, whose connections the kernel queues.
    query.result.silent = !query.sources_listed && !query.failed;
    return query.result;
}

Result<InputConfig> default_source_config(const PulseSources& sources)
{
    if (!sources.answered)
        return make_error("the sound server did not answer in time");
    if (!sources.default_source)
        return make_error("the sound server has no default source");
    return *sources.default_source;
}

bool is_pulseaudio_driver(std::string_view driver)
{
    return equals_ignoring_ascii_case(driver, "pulseaudio") || equals_ignoring_ascii_case(driver, "pulse");
}

namespace {

// Calls `visit` with each non-empty entry of a comma-separated list, in order.
template <typename Visit> void for_each_driver(std::string_view drivers, Visit visit)
{
    while (!drivers.empty()) {
        const auto comma = drivers.find(',');
        const auto driver = drivers.substr(0, comma);
        drivers = comma == std::string_view::npos ? std::string_view{} : drivers.substr(comma + 1);
        if (!driver.empty())
            visit(driver);
    }
}

}

std::string driver_list_without(std::string_view drivers, bool (*drop)(std::string_view driver))
{
    std::string kept;
    for_each_driver(drivers, [&](std::string_view driver) {
        if (drop(driver))
            return;
        if (!kept.empty())
            kept += ',';
        kept += driver;
    });
    return kept;
}

bool driver_list_has(std::string_view drivers, bool (*pick)(std::string_view driver))
{
    bool found = false;
    for_each_driver(drivers, [&](std::string_view driver) { found = found || pick(driver); });
    return found;
}

}
