/*
 * Answers page requests for the embedded front end. A request's URI is parsed, its host checked
 * and its path looked up in the asset table; the asset is then decompressed on the blocking pool
 * and the reply made back on the main loop. Replies to these requests, 404s included, pass through
 * one helper that adds the content security policy and nosniff. A single state object, created at
 * registration, carries the table pointer and the policy to each request.
 */
#include "shell/scheme.h"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "base/log.h"
#include "shell/navigation.h"
#include "shell/runtime.h"

namespace zentrova::shell {
namespace {

struct SchemeState {
  const AssetTable* table;
  std::string csp;
};

void respond(WebKitURISchemeRequest* request, const SchemeState& state, int status, std::string_view mime,
             std::string body) {
  finish_scheme_request(request, status, mime, std::move(body),
                        {{"Content-Security-Policy", state.csp}, {"X-Content-Type-Options", "nosniff"}});
}

void handle(WebKitURISchemeRequest* request, gpointer data) {
  const auto& state = *static_cast<const SchemeState*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // A null URI is parsed as an empty string, since a string must not be built from null.
  auto parsed = parse_url(uri ? uri : "");
  // A URI with another host gets 404 before the table is consulted, even if its path would match
  // an asset.
  if (!parsed || parsed->host != std::string(kAppHost)) {
    respond(request, state, 404, "text/plain", {});
    return;
  }
  auto asset = resolve_asset(*state.table, parsed->path);
  if (!asset) {
    respond(request, state, 404, "text/plain", {});
    return;
  }
  // Decompression of a large asset must not stall the main loop; the answer
  // goes back to it, where the request lives.
  g_object_ref(request);
  // Only the pointer and the view travel into the job, as `asset` itself ends with this call; what
  // they refer to has to live until the reply is made.
  const AssetEntry* entry = asset->entry;
  std::string_view mime = asset->mime;
  Runtime::get().spawn_blocking([request, entry, mime, &state] {
    auto bytes = decompress(*entry);
    // Mutable, so that the decompressed bytes can be moved into the reply rather than copied.
    run_on_main([request, entry, mime, &state, bytes = std::move(bytes)]() mutable {
      if (bytes) {
        respond(request, state, 200, mime, std::move(*bytes));
      } else {
        base::logger("zentrova_desktop_lib::shell")->error("[assets] {} key={}", to_string(bytes.error()), entry->key);
        respond(request, state, 404, "text/plain", {});
      }
      // Gives back the reference taken before the job was queued, after either reply; without this
      // each served request would leak.
      g_object_unref(request);
    });
  });
}

}  // namespace

void finish_scheme_request(WebKitURISchemeRequest* request, int status, std::string_view content_type,
                           std::string body, const std::vector<std::pair<std::string, std::string>>& extra) {
  // The GBytes borrows the string's buffer without a copy, so the string lives on the heap and is
  // deleted with the last reference to the bytes, which may come after this function returns.
  auto* holder = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(holder->data(), holder->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, holder);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  auto* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!content_type.empty()) {
    std::string type(content_type);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    soup_message_headers_append(headers, "Content-Type", type.c_str());
  }
  for (const auto& [name, value] : extra) soup_message_headers_append(headers, name.c_str(), value.c_str());
  // Takes ownership of `headers`, which is why they are not released below with the other objects.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void register_app_scheme(WebKitWebContext* context, const AssetTable& table, std::string content_security_policy) {
  auto* state = new SchemeState{&table, std::move(content_security_policy)};
  std::string scheme(kAppScheme);
  // The context owns the state from here on and deletes it through the destroy callback.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), handle, state,
                                         [](gpointer p) { delete static_cast<SchemeState*>(p); });
  auto* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace zentrova::shell
