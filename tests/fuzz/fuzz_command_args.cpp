// The page is untrusted: any command name with any arguments must get exactly one reply (or be
// left to the shell when the name is unknown) and must never crash the core.
//
// The input is one selector byte followed by the JSON arguments. Everything runs over fake
// desktop services inside a private configuration folder, and the flags that guard the
// recorder and the download are held so that no microphone or network is ever touched.
#include "base/json_reader.h"
#include "main/commands.h"

#include "support/fake_app.h"
#include "support/temp_config.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <cstdlib>

using namespace tamberlyn;
using namespace tamberlyn::testing;

namespace {

constexpr std::array<const char*, 20> COMMAND_NAMES{
    "start_recording", "stop_recording",     "get_settings",
    "set_settings",    "get_models",         "download_model",
    "get_app_info",    "get_capabilities",   "get_autostart",
    "set_autostart",   "get_history",        "get_history_stats",
    "clear_history",   "copy_history_text",  "open_control",
    "get_permissions", "request_permission", "open_permission_settings",
    "Get_settings",    "get_settings ",
};

struct Fixture {
    Fixture()
    {
        // Should a download ever start, it meets a closed loopback port, never the internet.
        ::setenv("TAMBERLYN_MODEL_BASE_URL", "http://127.0.0.1:9", 1);
    }
    TempConfigDir config;
    FakeApp fake;
};

void hold_the_guards(FakeApp& fake)
{
    fake.state.is_transcribing.set(true);  // start_recording refuses before it opens a device
    fake.state.is_downloading.set(true);  // download_model refuses before any request
    fake.state.is_recording.set(false);
}

// Keeps the fakes' records from growing over millions of runs.
void forget_effects(FakeApp& fake)
{
    std::lock_guard lock(fake.shell.mutex);
    fake.shell.recorded.clear();
    fake.shell.created.clear();
    fake.shell.focused.clear();
    fake.clipboard.writes.clear();
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Fixture fixture;
    if (size == 0)
        return 0;
    const char* command = COMMAND_NAMES[data[0] % COMMAND_NAMES.size()];
    // Arguments reach the core through the same reader as a page's message.
    auto parsed = parse_json(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    if (!parsed)
        return 0;
    const nlohmann::json& args = parsed.value();

    auto& fake = fixture.fake;
    hold_the_guards(fake);
    int replies = 0;
    bool handled = invoke_handler(fake.app, command, args, [&replies](CommandReply reply) {
        ++replies;
        auto parsed = nlohmann::json::parse(reply.json, nullptr, /*allow_exceptions=*/false);
        // A failure always carries its text as a JSON string; a success is any JSON value.
        if (parsed.is_discarded() || (!reply.ok && !parsed.is_string()))
            std::abort();
    });
    fake.shell.drain();
    if (replies != (handled ? 1 : 0))
        std::abort();
    forget_effects(fake);
    return 0;
}
