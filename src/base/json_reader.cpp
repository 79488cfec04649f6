#include "base/json_reader.h"

#include "base/json_writer.h"

#include <set>
#include <vector>

namespace tamberlyn {

Result<nlohmann::json> parse_json_strict(std::string_view text)
{
    // nlohmann's parser quietly skips a UTF-8 byte-order mark; our files must not start with one.
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF
        && static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
        return make_error("expected value at line 1 column 1");

    std::vector<std::set<std::string>> keys_per_object;
    std::string duplicate;
    auto track_keys = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        if (event == Event::object_start) {
            keys_per_object.emplace_back();
        } else if (event == Event::object_end) {
            if (!keys_per_object.empty())
                keys_per_object.pop_back();
        } else if (event == Event::key && !keys_per_object.empty()) {
            auto name = parsed.get<std::string>();
            if (!keys_per_object.back().insert(name).second && duplicate.empty())
                duplicate = name;
        }
        return true;
    };

    auto value = nlohmann::json::parse(text.begin(), text.end(), track_keys, /*allow_exceptions=*/false);
    if (value.is_discarded())
        return make_error("invalid JSON");
    if (!duplicate.empty())
        return make_error("duplicate field `" + duplicate + "`");
    return value;
}

std::string describe_json_value(const nlohmann::json& value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case nlohmann::json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case nlohmann::json::value_t::number_float: return "floating point `" + json_f64(value.get<double>()) + "`";
    case nlohmann::json::value_t::string: return "string " + json_string(value.get<std::string>());
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
    }
}

}
