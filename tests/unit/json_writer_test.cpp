/*
 * Pins down the exact text of the JSON writer. Numbers come from json_f64 and json_f32, strings
 * from json_string, and whole documents from JsonWriter's chained begin, key, value and end calls,
 * in compact or pretty style.
 */
#include "base/json_writer.h"

#include <gtest/gtest.h>

#include <limits>

using namespace tamberlyn;

TEST(JsonNumbers, DoublesTakeShortestRoundTripFormWithPointZeroOnWholeValues)
{
    struct Case {
        double value;
        const char* text;
    };
    // Whole values keep a ".0". Exponent form appears from 1e16 upward, while 1e15 stays
    // positional, and small values such as 1e-7 also take exponent form, while 0.001234 stays
    // positional.
    const Case cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {160.0, "160.0"},
        {1.5, "1.5"},
        {0.1, "0.1"},
        {54.54545454545455, "54.54545454545455"},
        {1700000000.25, "1700000000.25"},
        {0.001234, "0.001234"},
        {1e-7, "1e-7"},
        {1.5e-7, "1.5e-7"},
        {1e16, "1e16"},
        {1e15, "1000000000000000.0"},
        {123456789012345680.0, "1.2345678901234568e17"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json_f64(c.value), c.text) << c.text;
}

TEST(JsonNumbers, FloatsUseTheirOwnShortestForm)
{
    EXPECT_EQ(json_f32(0.1f), "0.1");
    EXPECT_EQ(json_f32(0.0f), "0.0");
    EXPECT_EQ(json_f32(1.0f), "1.0");
    // Float precision decides the digits: eight significant digits, 0.12345679, are enough to
    // round-trip this float.
    EXPECT_EQ(json_f32(0.123456789f), "0.12345679");
    EXPECT_EQ(json_f32(0.000001f), "0.000001");
}

TEST(JsonStrings, EscapeOnlyQuoteBackslashAndControlCharacters)
{
    EXPECT_EQ(json_string("a\"b\\c"), R"("a\"b\\c")");
    EXPECT_EQ(json_string("\b\t\n\f\r"), R"("\b\t\n\f\r")");
    EXPECT_EQ(json_string(std::string("\x01\x1f", 2)), R"("\u0001\u001f")");
    EXPECT_EQ(json_string("/ \x7f é 日本"), "\"/ \x7f é 日本\"");
}

TEST(JsonWriter, PrettyArrayOfObjectsUsesTwoSpaceIndentAndNoFinalNewline)
{
    JsonWriter json(JsonWriter::Style::Pretty);
    json.begin_array();
    json.begin_object().key("a").u32(1).key("b").string("x").end_object();
    json.begin_object().key("a").u32(2).end_object();
    json.end_array();
    EXPECT_EQ(json.text(), "[\n  {\n    \"a\": 1,\n    \"b\": \"x\"\n  },\n  {\n    \"a\": 2\n  }\n]");

    JsonWriter empty(JsonWriter::Style::Pretty);
    empty.begin_array().end_array();
    // An empty container stays on one line, with no inner newline or indent.
    EXPECT_EQ(empty.text(), "[]");
}

TEST(JsonWriter, CompactHasNoWhitespace)
{
    // A default-constructed writer is compact. Its f64(0.0) still writes "0.0", as json_f64 does.
    JsonWriter json;
    json.begin_object()
        .key("state")
        .string("idle")
        .key("n")
        .f64(0.0)
        .key("list")
        .begin_array()
        .boolean(true)
        .null()
        .end_array()
        .end_object();
    EXPECT_EQ(json.text(), R"({"state":"idle","n":0.0,"list":[true,null]})");
}
