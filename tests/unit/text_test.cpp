// The one set of text rules (UTF-8 decoding and white space) that the hotkey parser, the engine's
// text clean-up and the history's word count share.

#include "base/text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

using namespace tamberlyn;

TEST(Utf8, ValidAndInvalidSequences)
{
    struct Case {
        std::string_view text;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain ascii", true},
        {"caf\xC3\xA9 \xE3\x80\x80 \xF0\x9F\x8E\x99", true},
        {"\xC3", false},  // truncated two-byte sequence
        {"\xE3\x80", false},  // truncated three-byte sequence
        {"\x80", false},  // stray continuation byte
        {"\xC0\xA0", false},  // overlong space
        {"\xE0\x80\xA0", false},  // overlong space, three bytes
        {"\xED\xA0\x80", false},  // surrogate U+D800
        {"\xF4\x90\x80\x80", false},  // past U+10FFFF
        {"\xFF", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(valid_utf8(c.text), c.valid) << testing::PrintToString(std::string(c.text));
}

TEST(Utf8, InvalidBytesAreReadOneAtATime)
{
    std::string_view text = "\xC0\xA0x";
    Utf8Char first = decode_utf8_at(text, 0);
    EXPECT_FALSE(first.valid);
    EXPECT_EQ(first.length, 1u);
    EXPECT_EQ(first.code, 0xC0u);
    Utf8Char euro = decode_utf8_at("\xE2\x82\xAC", 0);
    EXPECT_TRUE(euro.valid);
    EXPECT_EQ(euro.length, 3u);
    EXPECT_EQ(euro.code, 0x20ACu);
}

TEST(WhiteSpace, TrimsWholeWhiteSpaceCharactersOnly)
{
    struct Case {
        std::string_view text;
        std::string_view trimmed;
    };
    const Case cases[] = {
        {"", ""},
        {"  ", ""},
        {" \t\n Hello world. \r\v\f", "Hello world."},
        {"\u00a0\u3000\u2003x y\u202f\u2029\u0085", "x y"},
        {"\u1680\u2000\u200a\u2028\u205fx", "x"},
        {"\u200bword\u200b", "\u200bword\u200b"},  // zero width space is not White_Space
        {"\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0"},  // an overlong space is no space
        {" x\xE3\x80", "x\xE3\x80"},  // a truncated U+3000 is kept
        {"\x80 ", "\x80"},
        {" \xC2\x85", ""},
        {"é ", "é"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(trim_unicode_whitespace(c.text), c.trimmed) << testing::PrintToString(std::string(c.text));
}
