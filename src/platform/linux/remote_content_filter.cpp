#include "platform/linux/remote_content_filter.h"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace tamberlyn::linux_desktop {

namespace {

constexpr const char* RULES = R"([
  {"trigger": {"url-filter": ".*"}, "action": {"type": "block"}},
  {"trigger": {"url-filter": "^tamberlyn:"}, "action": {"type": "ignore-previous-rules"}},
  {"trigger": {"url-filter": "^data:"}, "action": {"type": "ignore-previous-rules"}},
  {"trigger": {"url-filter": "^blob:"}, "action": {"type": "ignore-previous-rules"}},
  {"trigger": {"url-filter": "^about:"}, "action": {"type": "ignore-previous-rules"}}
])";

struct Compilation {
    GMainLoop* loop = nullptr;
    WebKitUserContentFilter* filter = nullptr;
    std::string error;
};

void on_saved(GObject* store, GAsyncResult* result, gpointer data)
{
    auto* compilation = static_cast<Compilation*>(data);
    GError* error = nullptr;
    compilation->filter =
        webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
    if (error) {
        compilation->error = error->message;
        g_error_free(error);
    }
    g_main_loop_quit(compilation->loop);
}

}

WebKitUserContentFilter* compile_remote_content_filter()
{
    const std::string path = std::string(g_get_user_cache_dir()) + "/tamberlyn/content-filters";
    WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(path.c_str());
    GBytes* source = g_bytes_new_static(RULES, std::char_traits<char>::length(RULES));
    Compilation compilation;
    // Compiling is asynchronous; wait for it here, before any page exists, so that no page is
    // ever shown without the filter.
    compilation.loop = g_main_loop_new(nullptr, FALSE);
    webkit_user_content_filter_store_save(store, "local-only", source, nullptr, on_saved, &compilation);
    g_main_loop_run(compilation.loop);
    g_main_loop_unref(compilation.loop);
    g_bytes_unref(source);
    g_object_unref(store);
    if (!compilation.filter)
        std::fprintf(stderr, "tamberlyn: remote content filter not compiled: %s\n", compilation.error.c_str());
    return compilation.filter;
}

}
