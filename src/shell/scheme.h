#pragma once
// Serving the embedded front end under the application's own URI scheme.
#include <string>
#include <string_view>

#include "shell/assets.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace zentrova::shell {

inline constexpr std::string_view kAppScheme = "zentrova-app";
inline constexpr std::string_view kAppHost = "localhost";
// The origin under which the main window loads the front end.
inline constexpr std::string_view kAppOrigin = "zentrova-app://localhost";

// Registers the scheme on `context` (before any web view loads). Every answer
// carries `content_security_policy`. `table` must outlive the context.
void register_app_scheme(WebKitWebContext* context, const AssetTable& table, std::string content_security_policy);

}  // namespace zentrova::shell
