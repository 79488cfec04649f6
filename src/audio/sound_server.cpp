#include "audio/sound_server.h"

#include "base/text.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>

#include <chrono>

namespace tamberlyn {

namespace {

struct ServerQuery {
    bool answered = false;
    bool has_sink = false;
};

void on_server_info(pa_context*, const pa_server_info* info, void* userdata)
{
    auto& query = *static_cast<ServerQuery*>(userdata);
    query.answered = true;
    query.has_sink = info && info->default_sink_name && *info->default_sink_name;
}

}

DefaultSink pulse_default_sink(int timeout_ms)
{
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop)
        return DefaultSink::NoServer;
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "tamberlyn");
    ServerQuery query;
    bool failed = !context || pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0;

    // The loop runs in small steps so that a server that never answers cannot hold the caller.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    pa_operation* operation = nullptr;
    while (!failed && !query.answered && std::chrono::steady_clock::now() < deadline) {
        const pa_context_state_t state = pa_context_get_state(context);
        if (!PA_CONTEXT_IS_GOOD(state)) {
            failed = true;
            break;
        }
        if (state == PA_CONTEXT_READY && !operation) {
            operation = pa_context_get_server_info(context, on_server_info, &query);
            failed = operation == nullptr;
        }
        if (pa_mainloop_prepare(loop, 10000) < 0 || pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0)
            failed = true;
    }

    if (operation) {
        pa_operation_cancel(operation);
        pa_operation_unref(operation);
    }
    if (context) {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    pa_mainloop_free(loop);
    if (!query.answered)
        return DefaultSink::NoServer;
    return query.has_sink ? DefaultSink::Present : DefaultSink::Missing;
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
