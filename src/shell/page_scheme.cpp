#include "shell/page_scheme.hpp"

#include <libsoup/soup.h>

#include "core/bridge_protocol.hpp"
#include "core/packed_files.hpp"

namespace quelmar::shell {

namespace {

// The built page loads only its own script, styles, fonts and icon; React sets style attributes,
// hence 'unsafe-inline' for styles only. The page's download of a workspace uses a blob: link.
constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "font-src 'self'; img-src 'self' data: blob:; connect-src 'self'; frame-src 'none'; "
    "object-src 'none'; base-uri 'none'; form-action 'none'";

void finish(WebKitURISchemeRequest* request, guint status, const char* reason,
            const char* mime_type, const void* data, gsize size) {
    GInputStream* stream =
        g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, status, reason);
    webkit_uri_scheme_response_set_content_type(response, mime_type);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Headers given to the response replace its content type, and with nosniff a stylesheet
    // without one is dropped: the type goes into the headers too.
    soup_message_headers_append(headers, "Content-Type", mime_type);
    soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
    const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const PackedFile* file =
        is_app_uri(uri) ? find_packed_file(packed_page(), path ? path : "") : nullptr;
    if (file == nullptr) {
        static constexpr char kNotFound[] = "not found";
        finish(request, 404, "Not Found", "text/plain; charset=utf-8", kNotFound,
               sizeof kNotFound - 1);
        return;
    }
    const std::string mime_type(file->mime_type);
    finish(request, 200, "OK", mime_type.c_str(), file->bytes.data(), file->bytes.size());
}

}  // namespace

void register_page_scheme(WebKitWebContext* context) {
    webkit_web_context_register_uri_scheme(context, "quelmar", serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "quelmar");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "quelmar");
}

}  // namespace quelmar::shell
