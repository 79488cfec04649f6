#pragma once

#include "base/result.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace tamberlyn {

// One embedded web file: its path (beginning with "/") and its Brotli-compressed bytes. The path
// and the bytes are static data of the executable, valid for the life of the process.
struct AssetEntry {
    std::string_view path;
    const unsigned char* data = nullptr;
    std::size_t size = 0;
};

// The web UI's built files, generated at build time from ui/dist. Entries are sorted by path, so
// a lookup is a binary search for an exact match.
struct AssetTable {
    std::span<const AssetEntry> entries;
};

// The table compiled into this executable (generated source; see config/tools/embed_assets.cpp).
// Static: the reference and every entry stay valid for the life of the process.
const AssetTable& embedded_assets();

// Exact lookup of a key such as "/index.html". Returns a pointer into `table`, or null when no
// entry has that path.
const AssetEntry* find_asset(const AssetTable& table, std::string_view key);

// The entry served for a requested path, by the serving rules: the fragment (and a query) is never
// part of the path; one trailing "/" and the leading "/" are dropped and an empty path means
// "index.html"; then the path, the path + ".html", the path + "/index.html" and finally
// "index.html" are tried. Returns a pointer into `table`; null only when the table has no
// "/index.html" either.
const AssetEntry* resolve_asset(const AssetTable& table, std::string_view request_path);

// The plain bytes of an entry, in a string the caller owns. Fails, naming the file, when the
// compressed bytes are truncated or not valid Brotli.
Result<std::string> decompress_asset(const AssetEntry& entry);

// The content type a file is served with, from its extension; "application/octet-stream" for an
// extension not in the table. The text is static.
std::string_view content_type_for(std::string_view path);

}
