#include "base/json_reader.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace tamberlyn;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// `depth` containers, each the only member of the one around it, with 1 in the middle.
std::string nested(std::size_t depth, std::string_view open, std::string_view close)
{
    std::string text;
    text.reserve(depth * (open.size() + close.size()) + 1);
    for (std::size_t i = 0; i < depth; ++i)
        text += open;
    text += "1";
    for (std::size_t i = 0; i < depth; ++i)
        text += close;
    return text;
}

// Counted without recursion, so that the check itself survives a reader that lets depth through.
std::size_t depth_of(const json& value)
{
    std::size_t depth = 0;
    const json* inner = &value;
    while (inner->is_structured() && !inner->empty()) {
        ++depth;
        inner = inner->is_array() ? &inner->front() : &inner->begin().value();
    }
    return depth;
}

std::string file_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}

TEST(JsonReader, RefusesNestingDeeperThanTheLimitWithTheUsualError)
{
    struct Case {
        std::size_t depth;
        bool accepted;
    };
    const Case cases[] = {{1, true},
                          {2, true},
                          {MAX_JSON_DEPTH - 1, true},
                          {MAX_JSON_DEPTH, true},
                          {MAX_JSON_DEPTH + 1, false},
                          {600, false},
                          {60'000, false},
                          {90'000, false}};
    struct Shape {
        std::string_view open, close;
        std::size_t levels_per_step;
    };
    const Shape shapes[] = {{"[", "]", 1}, {"{\"a\":", "}", 1}, {"[{\"a\":", "}]", 2}};

    for (const auto& shape : shapes) {
        for (const auto& c : cases) {
            if (c.depth % shape.levels_per_step != 0)
                continue;
            std::string text = nested(c.depth / shape.levels_per_step, shape.open, shape.close);
            SCOPED_TRACE(std::string(shape.open) + " to depth " + std::to_string(c.depth));
            for (auto* reader : {&parse_json, &parse_json_strict}) {
                auto parsed = reader(text);
                ASSERT_EQ(parsed.ok(), c.accepted);
                if (c.accepted)
                    EXPECT_EQ(depth_of(parsed.value()), c.depth);
                else
                    EXPECT_EQ(parsed.error(), "invalid JSON");
            }
        }
    }
}

TEST(JsonReader, RefusesAnEndlessOpeningAtTheLimitWithoutReadingOn)
{
    // Ten megabytes of "[" is refused as quickly as a short line of it; the memory it once took
    // is measured by the harness benchmark.
    std::string text(10'000'000, '[');
    auto parsed = parse_json(text);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error(), "invalid JSON");

    // What makes it invalid is the depth, not the missing end: the same opening inside a string
    // is any other text.
    EXPECT_TRUE(parse_json("[\"" + std::string(100'000, '[') + "\"]").ok());
}

TEST(JsonReader, BuildsTheSameValueAsTheLibraryForTheFuzzCorpusAndOtherTexts)
{
    std::vector<std::string> texts = {
        R"({"a":[1,-2,3.5,1e400,18446744073709551615,-9223372036854775808,"é\u0000\ud83d\ude00",true,false,null],"b":{}})",
        R"([[],{},[[]],{"x":{"y":[{}]}}])",
        " \t\r\n\"only a string\"\n",
        "0",
        R"({"same":1,"same":[2]})",
    };
    fs::path corpus = fs::path(__FILE__).parent_path().parent_path() / "fuzz" / "corpus";
    ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
        if (!entry.is_regular_file())
            continue;
        std::string bytes = file_text(entry.path());
        // The command arguments' seeds start with a byte that picks the command.
        if (entry.path().parent_path().filename() == "command_args")
            bytes.erase(0, 1);
        texts.push_back(std::move(bytes));
        ++files;
    }
    EXPECT_GE(files, 20u);

    for (const auto& text : texts) {
        SCOPED_TRACE(text.substr(0, 80));
        auto ours = parse_json(text);
        auto library = json::parse(text, nullptr, /*allow_exceptions=*/false);
        ASSERT_EQ(ours.ok(), !library.is_discarded() && depth_of(library) <= MAX_JSON_DEPTH);
        if (ours.ok()) {
            EXPECT_EQ(ours.value(), library);
            EXPECT_EQ(ours.value().dump(), library.dump());
        }
    }
}

TEST(JsonReader, FilesRefuseRepeatedKeysAndByteOrderMarksWhileMessagesKeepTheLastKey)
{
    EXPECT_EQ(parse_json(R"({"a":1,"b":2,"a":3})").value(), json({{"a", 3}, {"b", 2}}));
    auto strict = parse_json_strict(R"({"a":1,"b":{"a":2},"a":3})");
    ASSERT_FALSE(strict.ok());
    EXPECT_EQ(strict.error(), "duplicate field `a`");
    // A key repeated in different objects is no repetition.
    EXPECT_TRUE(parse_json_strict(R"([{"a":1},{"a":2,"b":{"a":3}}])").ok());

    EXPECT_FALSE(parse_json_strict("\xEF\xBB\xBF[]").ok());
    for (const char* bad : {"", " ", "[1,]", "[1] [2]", "{\"a\"}", "[\"\xFF\"]", "nul", "[1] x"})
        EXPECT_FALSE(parse_json(bad).ok()) << bad;
}

// nlohmann's reader takes a NUL byte for the end of the text, so a file with valid settings and
// then a NUL and anything at all read as valid, and a protocol line was answered.
TEST(JsonReader, ANulByteAnywhereMakesTheTextInvalid)
{
    using namespace std::string_literals;
    for (const auto& text : {"[1]\0"s, "[1]\0garbage"s, "{\"a\":1}\0{"s, " \0[1]"s, "\0"s, "[1,\0 2]"s, "\"a\0b\""s}) {
        SCOPED_TRACE(::testing::PrintToString(text));
        for (auto* reader : {&parse_json, &parse_json_strict}) {
            auto parsed = reader(text);
            ASSERT_FALSE(parsed.ok());
            EXPECT_EQ(parsed.error(), "invalid JSON");
        }
    }
    // The escaped form of the same character is ordinary text.
    EXPECT_EQ(parse_json_strict(R"(["a\u0000b"])").value(), json::array({"a\0b"s}));
}
