#pragma once

#include <cstddef>
#include <string_view>

namespace tamberlyn {

// One character read from UTF-8 text. A byte that does not start a well-formed sequence (a stray
// continuation byte, a truncated or overlong sequence, a surrogate, a value past U+10FFFF) is
// read as itself, one byte long, with `valid` false; it is never white space.
struct Utf8Char {
    char32_t code = 0;
    std::size_t length = 1;
    bool valid = false;
};

// The character that starts at byte `at` of `text`; `at` must be below text.size().
Utf8Char decode_utf8_at(std::string_view text, std::size_t at);

// True when every byte of `text` belongs to a well-formed UTF-8 sequence.
bool valid_utf8(std::string_view text);

// Unicode's White_Space property: tab to carriage return, space, U+0085, U+00A0, U+1680,
// U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool is_white_space(char32_t code);

// `text` without the white space at its start and end. Invalid bytes are kept. The result views
// `text`, so it is valid only while the text it came from is.
std::string_view trim_unicode_whitespace(std::string_view text);

// True when `a` and `b` are the same once ASCII letters are folded to one case; other bytes
// compare exactly (names of protocols, headers and drivers are matched this way).
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

}
