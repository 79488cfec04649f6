#pragma once

typedef struct _WebKitUserContentFilter WebKitUserContentFilter;

namespace tamberlyn::linux_desktop {

// A WebKit content blocker that refuses every subresource that is not one of the program's own
// (the custom scheme, or data:, blob: and about: made by the page itself), so that a page can never
// pull in remote content; navigations are refused separately by each window's policy. Compiled
// once, on the main thread before the event loop starts (it runs a loop of its own until WebKit
// is done), into $XDG_CACHE_HOME/tamberlyn/content-filters or, when that cannot hold it, a private
// temporary folder removed at once. Returns a new reference, which the caller releases with
// webkit_user_content_filter_unref, or null (with a note on standard error) when WebKit cannot
// compile it in either.
WebKitUserContentFilter* compile_remote_content_filter();

}
