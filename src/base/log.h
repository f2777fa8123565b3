#pragma once
// One logging facade for the application: every module asks for the logger of
// its own target (a module path such as "zentrova_desktop_lib::store::localdb"),
// and every logger writes to the same sinks, which start-up fills in.
#include <memory>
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

}  // namespace zentrova::base
