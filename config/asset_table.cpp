/*
 * Finds, unpacks and types the web files compiled into the executable. `resolve_asset` turns a
 * request path into a few candidate keys and tries each with `find_asset`, whose binary search
 * only works because the table's entries are sorted by path. `decompress_asset` then turns the
 * chosen entry's Brotli bytes into a string the caller owns, and `content_type_for` picks the type
 * it is served with from the name's extension.
 */
#include "config/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

namespace tamberlyn {

const AssetEntry* find_asset(const AssetTable& table, std::string_view key)
{
    // `lower_bound` gives the first entry not less than the key, which may be a different path, so
    // the exact comparison below is still needed.
    auto it = std::lower_bound(table.entries.begin(), table.entries.end(), key,
                               [](const AssetEntry& entry, std::string_view wanted) { return entry.path < wanted; });
    if (it == table.entries.end() || it->path != key)
        return nullptr;
    return &*it;
}

const AssetEntry* resolve_asset(const AssetTable& table, std::string_view request_path)
{
    // With no "?" or "#", `find_first_of` gives npos and `substr` keeps the whole path;
    // "/docs/?x=1#top" becomes "/docs/", then "docs" after the two trims below.
    std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
    if (path.ends_with('/'))
        path.remove_suffix(1);
    if (path.starts_with('/'))
        path.remove_prefix(1);
    if (path.empty())
        path = "index.html";

    const std::string base = "/" + std::string(path);
    // For "docs" the keys tried are "/docs", "/docs.html" and "/docs/index.html", in that order.
    for (const std::string& candidate : {base, base + ".html", base + "/index.html"})
        if (const AssetEntry* entry = find_asset(table, candidate))
            return entry;
    // A path that matches nothing gets the index page, so client-side routes still load the UI.
    return find_asset(table, "/index.html");
}

Result<std::string> decompress_asset(const AssetEntry& entry)
{
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder)
        return make_error("out of memory for the Brotli decoder");

    std::string out;
    std::array<std::uint8_t, 16384> buffer{};
    const std::uint8_t* next_in = entry.data;
    std::size_t available_in = entry.size;
    // Each pass offers the whole 16 KiB buffer again, so the output can be any size; all the input
    // is offered from the start.
    for (;;) {
        std::uint8_t* next_out = buffer.data();
        std::size_t available_out = buffer.size();
        BrotliDecoderResult result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                                   &available_out, &next_out, nullptr);
        // Whatever was written is kept before the result is looked at, including on the final
        // successful pass.
        out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
        if (result == BROTLI_DECODER_RESULT_SUCCESS)
            return out;
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT)
            continue;
        // All the input was offered at once, so a decoder still wanting more means the data ends
        // early.
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
            return make_error("embedded file " + std::string(entry.path) + " is truncated");
        return make_error("embedded file " + std::string(entry.path) + " is not valid Brotli data: "
                          + BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
    }
}

std::string_view content_type_for(std::string_view path)
{
    struct Type {
        std::string_view extension;
        std::string_view content_type;
    };
    static constexpr std::array<Type, 16> TYPES = {{
        {".html", "text/html"},
        {".htm", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".ico", "image/x-icon"},
        {".webp", "image/webp"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".wasm", "application/wasm"},
        {".txt", "text/plain"},
    }};
    // With no "/", npos + 1 is 0 and the whole path is the name.
    std::string_view name = path.substr(path.find_last_of('/') + 1);
    // A name must be longer than its extension, so a file named just ".js" gets the default type.
    for (const Type& type : TYPES)
        if (name.size() > type.extension.size() && name.ends_with(type.extension))
            return type.content_type;
    return "application/octet-stream";
}

}
