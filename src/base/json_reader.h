#pragma once

#include "base/result.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

// The program's JSON readers. Each returns a value the caller owns and keeps nothing; any thread
// may call.
namespace tamberlyn {

// The deepest nesting of arrays and objects any reader accepts. Everything that walks a parsed
// value (copies, comparisons, dumps) recurses once per level, so a bound here is what keeps a
// hostile page, harness line or edited file from overflowing the stack. Our own texts nest at
// most three levels.
inline constexpr std::size_t MAX_JSON_DEPTH = 512;

// Parses exactly one JSON value that came from outside the program (a page's message, a harness
// line). Nesting deeper than MAX_JSON_DEPTH is refused as soon as it is met, before any more of
// the text is read. A key repeated in one object keeps its last value, as JSON.parse does.
// Every refusal is the same error, "invalid JSON".
Result<nlohmann::json> parse_json(std::string_view text);

// The reader of our own files: parse_json's rules with nothing but spaces, tabs, line feeds and
// carriage returns around the value. Also refuses a byte-order mark ("expected value at line 1
// column 1"), text that is not UTF-8 ("invalid JSON") and an object with a repeated key
// ("duplicate field `<key>`"); every other refusal is "invalid JSON".
Result<nlohmann::json> parse_json_strict(std::string_view text);

// Describes a value the way reader messages name what they found: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map"; a string
// is shown JSON-quoted and escaped. Never fails.
std::string describe_json_value(const nlohmann::json& value);

}
