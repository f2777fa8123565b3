#pragma once
// Serving the embedded front end under the application's own URI scheme.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/assets.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace zentrova::shell {

inline constexpr std::string_view kAppScheme = "zentrova-app";
inline constexpr std::string_view kAppHost = "localhost";
// The origin under which the main window loads the front end.
inline constexpr std::string_view kAppOrigin = "zentrova-app://localhost";

// Registers the scheme on `context` (before any web view loads). Every answer
// carries `content_security_policy`. `table` must outlive the context.
void register_app_scheme(WebKitWebContext* context, const AssetTable& table, std::string content_security_policy);

// Answers a scheme request with `body`; the headers replace the response's
// own, so the content type is among them. Main thread only.
void finish_scheme_request(WebKitURISchemeRequest* request, int status, std::string_view content_type,
                           std::string body, const std::vector<std::pair<std::string, std::string>>& headers);

}  // namespace zentrova::shell
