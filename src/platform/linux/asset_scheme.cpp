/*
 * Serves the program's pages from the embedded AssetTable through a WebKit custom URI scheme.
 * WebKit calls serve_request for each request. load_file checks that the address starts with
 * APP_ORIGIN, resolves the path in the table and decompresses the entry. The result becomes either
 * a 200 response with the entry's content type or a not-found error. register_asset_scheme
 * installs the callback with the table as user data and marks the scheme secure and CORS-enabled.
 */
#include "platform/linux/asset_scheme.h"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <exception>
#include <optional>
#include <string>

namespace tamberlyn::linux_desktop {

namespace {

struct LoadedFile {
    std::string_view content_type;
    std::string bytes;
};

Result<LoadedFile> load_file(const AssetTable& assets, const char* uri, const char* path)
{
    // A null address or one of another origin is refused before the table is consulted.
    if (!uri || !is_app_url(uri))
        return make_error("not an address of this program");
    // A null path is looked up as the empty string.
    const AssetEntry* entry = resolve_asset(assets, path ? path : "");
    if (!entry)
        return make_error(std::string("no embedded file for ") + uri);
    Result<std::string> plain = decompress_asset(*entry);
    if (!plain)
        return make_error(plain.error());
    return LoadedFile{content_type_for(entry->path), std::move(plain.value())};
}

// Every request ends in exactly one finish_with_response or finish_error, whatever happens while
// the file is looked up and decompressed.
void serve_request(WebKitURISchemeRequest* request, gpointer data)
{
    const auto& assets = *static_cast<const AssetTable*>(data);
    // The optional lets the Result be built either from load_file or from a caught exception, so a
    // throw becomes an ordinary error reply.
    std::optional<Result<LoadedFile>> loaded;
    try {
        loaded.emplace(
            load_file(assets, webkit_uri_scheme_request_get_uri(request), webkit_uri_scheme_request_get_path(request)));
    } catch (const std::exception& error) {
        loaded.emplace(make_error(error.what()));
    }
    if (!loaded->ok()) {
        std::fprintf(stderr, "tamberlyn: page request failed: %s\n", loaded->error().c_str());
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, loaded->error().c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }

    // The bytes move into a heap string that the GBytes owns; the free function deletes it when
    // the last reference to body goes, which can be after this function returns while the stream
    // is still being read.
    auto* owned = new std::string(std::move(loaded->value().bytes));
    GBytes* body = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer bytes) { delete static_cast<std::string*>(bytes); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream,
                                                                       static_cast<gint64>(g_bytes_get_size(body)));
    // content_type is a string_view, so it is copied to get a null-terminated string for the
    // setter.
    const std::string content_type(loaded->value().content_type);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    // These unrefs drop only this function's own references to the response, stream and bytes.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
}

}

std::string app_url(std::string_view relative) { return std::string(APP_ORIGIN) + std::string(relative); }

bool is_app_url(std::string_view uri) { return uri.starts_with(APP_ORIGIN); }

void register_asset_scheme(WebKitWebContext* context, const AssetTable& assets)
{
    const std::string scheme(APP_SCHEME);
    // The user data parameter is a non-const gpointer; serve_request only reads it as const. The
    // null destroy function means WebKit never frees the table.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_request, const_cast<AssetTable*>(&assets),
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Module scripts are fetched in CORS mode; the scheme must count as a secure, CORS-capable
    // origin for the page's own script and style sheet to load.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}
