#pragma once

#include "base/result.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace tamberlyn {

// Parses exactly one JSON value with nothing but spaces, tabs, line feeds and carriage returns
// around it. Refuses a byte-order mark, text that is not UTF-8 and an object with a repeated key.
Result<nlohmann::json> parse_json_strict(std::string_view text);

// Describes a value the way reader messages name what they found: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_json_value(const nlohmann::json& value);

}
