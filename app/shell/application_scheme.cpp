/*
 * Turns each request for the application's scheme into one finished WebKit response. Registration
 * hands WebKit a heap-held SchemeServer, which comes back to serve() as its `data` pointer on
 * every request. From there the URL is parsed and checked, its path looked up in the asset table,
 * the body decompressed and given to respond(). Refusals and failures take the same last step, so
 * they carry the content security policy as well.
 */
#include "shell/application_scheme.hpp"

#include "shell/webview_navigation.hpp"

#include <libsoup/soup.h>

namespace talvaro::shell {
namespace {

struct SchemeServer {
    AssetTable assets;
    std::string policy;
};

void respond(WebKitURISchemeRequest* request, int status, std::string_view content_type, std::string body,
             const std::string& policy)
{
    // g_bytes_new copies the body, because WebKit may read the stream after this function has
    // returned and `body` is gone.
    auto* bytes = g_bytes_new(body.data(), body.size());
    auto* stream = g_memory_input_stream_new_from_bytes(bytes);
    auto* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    const std::string type(content_type);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    // Once headers are set WebKit takes the content type from them alone, so it goes in too.
    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    // These drop only our own references; the response keeps the stream and the stream keeps the
    // bytes for as long as WebKit needs them.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void serve(WebKitURISchemeRequest* request, gpointer data)
{
    const auto& server = *static_cast<const SchemeServer*>(data);
    const auto url = parse_url(webkit_uri_scheme_request_get_uri(request));
    // Only the application's own host, without port or credentials.
    if (!url || url->host != kApplicationHost || url->port || !url->user.empty() || url->password) {
        respond(request, 404, "text/plain", "Not found", server.policy);
        return;
    }
    const std::string path = url->path.empty() || url->path == "/" ? "/index.html" : url->path;
    const auto* asset = find_asset(server.assets, path);
    if (asset == nullptr) {
        respond(request, 404, "text/plain", "Not found", server.policy);
        return;
    }
    auto body = decompress_asset(*asset);
    if (!body) {
        respond(request, 500, "text/plain", body.error().display(), server.policy);
        return;
    }
    respond(request, 200, content_type_for(path), std::move(*body), server.policy);
}

}  // namespace

void register_application_scheme(WebKitWebContext* context, AssetTable assets, std::string_view policy)
{
    const std::string scheme(kApplicationScheme);
    // The context owns the SchemeServer and frees it through the last argument. The policy is
    // copied into it, while `assets` stays a view of the caller's table.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve,
                                           new SchemeServer{assets, std::string(policy)},
                                           [](gpointer data) { delete static_cast<SchemeServer*>(data); });
    // A secure context, like any page of https; the web's own pages never load from it.
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                          scheme.c_str());
}

}  // namespace talvaro::shell
