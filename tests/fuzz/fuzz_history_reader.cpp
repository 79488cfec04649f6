// history.json may be damaged by hand or by another program: the reader must never crash, and
// whatever it accepts must be written back in a form that reads as the same list.
#include "state/history.h"

#include <cstdint>
#include <cstdlib>

using namespace tamberlyn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto entries = history_parse(text);
    if (!entries)
        return 0;

    auto again = history_parse(history_file_text(*entries));
    if (!again || *again != *entries)
        std::abort();
    auto compact = history_parse(history_serialize(*entries));
    if (!compact || *compact != *entries)
        std::abort();
    (void)history_stats_serialize(compute_history_stats(*entries));
    for (const auto& entry : *entries)
        (void)count_words(entry.text);
    return 0;
}
