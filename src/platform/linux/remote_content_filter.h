#pragma once

typedef struct _WebKitUserContentFilter WebKitUserContentFilter;

namespace tamberlyn::linux_desktop {

// A WebKit content blocker that refuses every subresource that is not one of the program's own
// (the custom scheme, or data: and blob: made by the page itself), so that a page can never pull in
// remote content; navigations are refused separately by each window's policy. Compiled once,
// before the event loop starts, into the user's cache folder or, when that cannot hold it, a private
// temporary folder. Returns a new reference, or null (with a note on standard error) when WebKit
// cannot compile it in either.
WebKitUserContentFilter* compile_remote_content_filter();

}
