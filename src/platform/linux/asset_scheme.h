#pragma once

#include "config/asset_table.h"

#include <string>
#include <string_view>

typedef struct _WebKitWebContext WebKitWebContext;

// The program's own pages come from a custom URI scheme served out of the embedded AssetTable;
// nothing is ever loaded from disk or the network.
namespace tamberlyn::linux_desktop {

inline constexpr std::string_view APP_SCHEME = "tamberlyn";
inline constexpr std::string_view APP_ORIGIN = "tamberlyn://localhost/";

// "tamberlyn://localhost/" + an app-relative address such as "index.html#settings".
std::string app_url(std::string_view relative);

// True for addresses of the program's own pages.
bool is_app_url(std::string_view uri);

// Registers the scheme on the context; main thread, once, before the context loads a page. The
// table is borrowed, not copied, and must outlive the context. A request for a path the table
// cannot serve is answered with an error, never with a file from elsewhere.
void register_asset_scheme(WebKitWebContext* context, const AssetTable& assets);

}
