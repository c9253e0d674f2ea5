#include "host/app_scheme.hpp"

#include <string>
#include <utility>

#include "host/app_impl.hpp"
#include "host/serve.hpp"

namespace vantrel::host {

void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
  auto impl = static_cast<std::weak_ptr<App::Impl>*>(data)->lock();
  // Starts as a failure, so that an expired host or a URI that is_app_uri refuses falls to the
  // error path below without reaching serve_asset.
  Result<AssetResponse, std::string> served = err(std::string("asset not found"));
  if (impl && is_app_uri(webkit_uri_scheme_request_get_uri(request))) {
    served = serve_asset(impl->context.assets, impl->context.config.content_security_policy,
                         webkit_uri_scheme_request_get_path(request));
  }
  if (!served) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The body moves to the heap and is owned by the GBytes: its free function deletes the string
  // when the last reference to the bytes is dropped, so the stream can still read it after this
  // function returns.
  auto* body = new std::string(std::move(served->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (served->content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy", served->content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Only this function's own references are released here, once the response has been handed to
  // the request.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace vantrel::host
