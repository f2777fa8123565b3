#pragma once
// One logging facade for the application: every module asks for the logger of
// its own target (a module path such as "zentrova_desktop_lib::store::localdb"),
// and every logger writes to the same sinks, which start-up fills in.
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

namespace zentrova::base {

// The logger of one target, created on first use with the shared sinks.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

// Adds a sink to every logger, present and future.
void add_log_sink(spdlog::sink_ptr sink);

// Caps one target (and only that target) at the given level; used for the
// HTTP, TLS and instrumentation libraries we wrap.
void cap_log_level(std::string_view target, spdlog::level::level_enum level);

// The log targets of the HTTP, TLS and instrumentation libraries we use
// (HTTP/2, low-level HTTP, its utilities, the HTTP client, TLS, tracing);
// their records are capped at Info so that their debug chatter stays out.
inline constexpr std::string_view kCappedLibraryTargets[] = {
    "nghttp2", "libsoup", "libsoup::utils", "curl", "openssl", "tracing",
};

// Start-up's logging: standard output (already there) plus the file
// "zentrova-desktop.log" in `dir`, rotated by size, and the library caps.
// Returns false when the file cannot be opened (standard output still works).
bool init_app_logging(const std::string& dir);

}  // namespace zentrova::base
