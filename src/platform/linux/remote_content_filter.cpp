#include "platform/linux/remote_content_filter.h"

#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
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
    compilation->filter = webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result,
                                                                       &error);
    if (error) {
        compilation->error = error->message;
        g_error_free(error);
    }
    g_main_loop_quit(compilation->loop);
}

// Compiles the rules into a store in `folder`. Compiling is asynchronous; wait for it here, before
// any page exists, so that no page is ever shown without the filter.
WebKitUserContentFilter* compile_into(const std::string& folder, std::string& error)
{
    WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(folder.c_str());
    GBytes* source = g_bytes_new_static(RULES, std::char_traits<char>::length(RULES));
    Compilation compilation;
    compilation.loop = g_main_loop_new(nullptr, FALSE);
    webkit_user_content_filter_store_save(store, "local-only", source, nullptr, on_saved, &compilation);
    g_main_loop_run(compilation.loop);
    g_main_loop_unref(compilation.loop);
    g_bytes_unref(source);
    g_object_unref(store);
    error = compilation.error;
    return compilation.filter;
}

}

WebKitUserContentFilter* compile_remote_content_filter()
{
    // WebKit compiles into a temporary file that it then moves into the store's folder, and leaves
    // that file behind when the move fails: a folder that cannot be written is not even tried.
    const std::string cache = std::string(g_get_user_cache_dir()) + "/tamberlyn/content-filters";
    std::string cache_error = "cannot write " + cache;
    if (g_mkdir_with_parents(cache.c_str(), 0700) == 0 && ::access(cache.c_str(), W_OK) == 0) {
        if (WebKitUserContentFilter* filter = compile_into(cache, cache_error))
            return filter;
    }

    // The cache folder cannot hold the compiled rules (not writable, or a file in its place). A
    // private temporary folder serves as well: the compiled filter is mapped into memory once
    // loaded, so the folder is removed at once and nothing is left behind.
    GError* error = nullptr;
    gchar* folder = g_dir_make_tmp("tamberlyn-content-filter-XXXXXX", &error);
    if (!folder) {
        std::fprintf(stderr, "tamberlyn: remote content filter not compiled: %s; no private folder either: %s\n",
                     cache_error.c_str(), error ? error->message : "unknown error");
        g_clear_error(&error);
        return nullptr;
    }
    std::string temporary_error;
    WebKitUserContentFilter* filter = compile_into(folder, temporary_error);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    if (!filter)
        std::fprintf(stderr, "tamberlyn: remote content filter not compiled: %s; nor in %s: %s\n", cache_error.c_str(),
                     folder, temporary_error.c_str());
    g_free(folder);
    return filter;
}

}
