/*
 * Tests the program's embedded asset table. The generated table must hold each fixture file in
 * sorted path order and decompress back to its exact bytes. The tests also cover how resolve_asset
 * maps a request to an entry and falls back to the page, what happens with no page, how corrupt
 * data fails, and which content type each extension gets.
 */
#include "config/asset_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tamberlyn {
namespace {

// The table here is generated at build time from tests/desktop/fixture-dist by the same generator
// and CMake function as the program's own.
std::string read_fixture(const std::string& relative)
{
    // Binary mode keeps the bytes exact for the comparison. A missing file reads as an empty
    // string and fails the comparison.
    std::ifstream in(std::filesystem::path(TAMBERLYN_FIXTURE_DIST) / relative, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(AssetTable, GeneratedTableHoldsEveryFileSortedAndCompressed)
{
    const AssetTable& table = embedded_assets();
    std::vector<std::string> keys;
    for (const AssetEntry& entry : table.entries)
        keys.emplace_back(entry.path);
    // The expected list is in sorted order, so this also checks the order of the entries.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"/about.html", "/assets/index-fixture.css", "/assets/index-fixture.js",
                                        "/guide/index.html", "/index.html"}));

    for (const AssetEntry& entry : table.entries) {
        Result<std::string> plain = decompress_asset(entry);
        ASSERT_TRUE(plain.ok()) << entry.path << ": " << plain.error();
        // Dropping the leading "/" turns the entry path into a path relative to the fixture
        // folder.
        EXPECT_EQ(plain.value(), read_fixture(std::string(entry.path.substr(1)))) << entry.path;
    }
    // The script is text that compresses well; a stored copy would not be smaller.
    const AssetEntry* script = find_asset(table, "/assets/index-fixture.js");
    ASSERT_NE(script, nullptr);
    // The entry's size counts the stored compressed bytes, which are compared here with the plain
    // file's length.
    EXPECT_LT(script->size, read_fixture("assets/index-fixture.js").size());
}

TEST(AssetTable, ServingRules)
{
    const AssetTable& table = embedded_assets();
    struct Case {
        std::string_view request;
        std::string_view served;
    };
    // Each request must resolve to some entry; anything unmatched, including a climb with "..",
    // gets "/index.html".
    const Case cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        // The fragment is never part of the path.
        {"/index.html#settings", "/index.html"},
        {"/index.html#settings?tab=models", "/index.html"},
        {"/#settings", "/index.html"},
        {"/assets/index-fixture.js", "/assets/index-fixture.js"},
        {"assets/index-fixture.css", "/assets/index-fixture.css"},
        // path + ".html", then path + "/index.html", with one trailing "/" dropped.
        {"/about", "/about.html"},
        {"/about/", "/about.html"},
        {"/guide", "/guide/index.html"},
        {"/guide/", "/guide/index.html"},
        // Only one trailing "/" goes.
        {"/guide//", "/index.html"},
        // Nothing matches: the page itself.
        {"/missing.js", "/index.html"},
        {"/assets/", "/index.html"},
        {"/../index.html", "/index.html"},
        // Lookups are exact: no case folding.
        {"/INDEX.HTML", "/index.html"},
        {"/About", "/index.html"},
    };
    for (const Case& c : cases) {
        const AssetEntry* entry = resolve_asset(table, c.request);
        // ASSERT ends the loop at the first request that resolves to nothing, before the null
        // entry is read.
        ASSERT_NE(entry, nullptr) << c.request;
        EXPECT_EQ(entry->path, c.served) << c.request;
    }
}

TEST(AssetTable, WithoutAPageNothingIsServedForUnknownPaths)
{
    static const unsigned char bytes[] = {0x0b, 0x00, 0x80, 0x61, 0x03};  // not checked by the lookup
    const AssetEntry entries[] = {{"/a.js", bytes, sizeof bytes}};
    AssetTable table{entries};
    // With no "/index.html" in the table there is no fallback, so an unknown path yields null.
    EXPECT_EQ(resolve_asset(table, "/missing"), nullptr);
    ASSERT_NE(resolve_asset(table, "/a.js"), nullptr);
    // find_asset is an exact match and adds no extension.
    EXPECT_EQ(find_asset(table, "/a"), nullptr);
}

TEST(AssetTable, CorruptOrTruncatedDataIsAnError)
{
    const AssetEntry& page = *find_asset(embedded_assets(), "/index.html");
    // Half of the compressed bytes must fail to decompress rather than yield a partial page.
    AssetEntry truncated{page.path, page.data, page.size / 2};
    EXPECT_FALSE(decompress_asset(truncated).ok());

    static const unsigned char garbage[] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    Result<std::string> result = decompress_asset(AssetEntry{"/g", garbage, sizeof garbage});
    ASSERT_FALSE(result.ok());
    // The error text names the entry's path.
    EXPECT_NE(result.error().find("/g"), std::string::npos);
}

TEST(AssetTable, ContentTypesByExtension)
{
    struct Case {
        std::string_view path;
        std::string_view type;
    };
    // The type follows the last extension only, so "/archive.js.gz" is not script, and "/.js",
    // with nothing before the dot, gets the default type.
    const Case cases[] = {
        {"/index.html", "text/html"},
        {"/assets/index-BwZk8ref.js", "text/javascript"},
        {"/assets/index-C5natFM9.css", "text/css"},
        {"/icon.svg", "image/svg+xml"},
        {"/icons/32x32.png", "image/png"},
        {"/font.woff2", "font/woff2"},
        {"/data.json", "application/json"},
        {"/README", "application/octet-stream"},
        {"/.js", "application/octet-stream"},
        {"/archive.js.gz", "application/octet-stream"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

}
}
