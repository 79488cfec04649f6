/*
 * Every function here reads UTF-8 through decode_utf8_at, so they all agree on which bytes are
 * well formed. Trimming moves forward from the start and backward from the end, and the end never
 * passes the start.
 */
#include "base/text.h"

#include <algorithm>
#include <cstdint>

namespace tamberlyn {

Utf8Char decode_utf8_at(std::string_view text, std::size_t at)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    const Utf8Char as_byte{lead, 1, false};
    if (lead < 0x80)
        return {lead, 1, true};

    std::size_t length = 0;
    char32_t code = 0;
    // The lead byte's high bits give the length; continuation bytes 0x80 to 0xBF and bytes 0xF8 to
    // 0xFF fall to the last branch.
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code = lead & 0x07;
    } else {
        return as_byte;
    }
    // The subtraction cannot underflow because `at` is below the size; a sequence cut off by the
    // end of the text is read as one byte.
    if (length > text.size() - at)
        return as_byte;
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80)
            return as_byte;
        code = (code << 6) | (next & 0x3F);
    }
    // The shortest encoding only, and only Unicode scalar values.
    constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // For example, C0 80 decodes to 0, which is below 0x80 and so overlong; ED A0 80 decodes to
    // the surrogate 0xD800; F4 90 80 80 decodes to 0x110000.
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return as_byte;
    return {code, length, true};
}

bool valid_utf8(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        Utf8Char c = decode_utf8_at(text, at);
        if (!c.valid)
            return false;
        at += c.length;
    }
    return true;
}

bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {

bool white_space_at(std::string_view text, std::size_t at, std::size_t length)
{
    Utf8Char c = decode_utf8_at(text, at);
    return c.valid && c.length == length && is_white_space(c.code);
}

}

std::string_view trim_unicode_whitespace(std::string_view text)
{
    std::size_t begin = 0;
    while (begin < text.size()) {
        Utf8Char c = decode_utf8_at(text, begin);
        if (!c.valid || !is_white_space(c.code))
            break;
        begin += c.length;
    }
    // From the end, a character is white space only when it is a whole sequence that ends exactly
    // there; bytes of a broken sequence stay.
    std::size_t end = text.size();
    for (bool trimmed = true; trimmed && end > begin;) {
        trimmed = false;
        // Each length from 1 to 4 ending at `end` is tried in turn. For U+2028 (E2 80 A8), lengths
        // 1 and 2 start on continuation bytes and fail, while length 3 decodes the whole sequence.
        for (std::size_t length = 1; length <= 4 && length <= end - begin; ++length) {
            if (white_space_at(text, end - length, length)) {
                end -= length;
                trimmed = true;
                break;
            }
        }
    }
    return text.substr(begin, end - begin);
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // The size check comes first because the three-iterator std::equal reads as many bytes of `b`
    // as `a` has.
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return fold(x) == fold(y); });
}

}
