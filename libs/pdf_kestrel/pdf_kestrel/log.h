#pragma once
// Loggers of the package. The application registers loggers by target name;
// when it has not, messages go to spdlog's default logger's sinks.

#include <memory>
#include <string>

#include <spdlog/spdlog.h>

namespace pdf_kestrel {

inline constexpr const char* kLogRoot = "pdf_kestrel";

// Returns the logger registered under `target`, or one on the default sinks.
std::shared_ptr<spdlog::logger> logger(const std::string& target = kLogRoot);

}  // namespace pdf_kestrel
