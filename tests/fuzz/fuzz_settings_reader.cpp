// settings.json is text anyone can edit: the reader must never crash on it, and whatever it
// accepts must survive a save and the next start-up unchanged.
#include "base/json_reader.h"
#include "main/settings_store.h"

#include <cstdint>
#include <cstdlib>

using namespace tamberlyn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto settings = app_settings_deserialize(text);

    // The command reader takes the same forms; only the parse step differs.
    auto parsed = parse_json_strict(text);
    if (parsed.ok() && app_settings_from_value(parsed.value()).ok() != settings.ok())
        std::abort();

    if (settings) {
        auto again = app_settings_deserialize(app_settings_file_text(settings.value()));
        if (!again || !(again.value() == settings.value()))
            std::abort();
        auto compact = app_settings_deserialize(app_settings_serialize(settings.value()));
        if (!compact || !(compact.value() == settings.value()))
            std::abort();
    }
    return 0;
}
