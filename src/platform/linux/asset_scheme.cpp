#include "platform/linux/asset_scheme.h"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace tamberlyn::linux_desktop {

namespace {

void fail_request(WebKitURISchemeRequest* request, GQuark domain, int code, const std::string& message)
{
    GError* error = g_error_new_literal(domain, code, message.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// Every request ends in exactly one finish_with_response or finish_error.
void serve_request(WebKitURISchemeRequest* request, gpointer data)
{
    const auto& assets = *static_cast<const AssetTable*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!uri || !is_app_url(uri)) {
        fail_request(request, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not an address of this program");
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    const AssetEntry* entry = resolve_asset(assets, path ? path : "");
    if (!entry) {
        fail_request(request, G_IO_ERROR, G_IO_ERROR_NOT_FOUND, std::string("no embedded file for ") + uri);
        return;
    }
    Result<std::string> plain = decompress_asset(*entry);
    if (!plain) {
        std::fprintf(stderr, "tamberlyn: %s\n", plain.error().c_str());
        fail_request(request, G_IO_ERROR, G_IO_ERROR_INVALID_DATA, plain.error());
        return;
    }

    auto* owned = new std::string(std::move(plain.value()));
    GBytes* body = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    const std::string content_type(content_type_for(entry->path));
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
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
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_request,
                                           const_cast<AssetTable*>(&assets), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Module scripts are fetched in CORS mode; the scheme must count as a secure, CORS-capable
    // origin for the page's own script and style sheet to load.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}
