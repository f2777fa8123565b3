#pragma once
// Loggers of the fonts library: the one registered under the target, else one
// on the default logger's sinks, so the library logs without the application.

#include <memory>
#include <string>

#include <spdlog/spdlog.h>

namespace pdf_kestrel {

inline constexpr const char* kToUnicodeLog = "pdf_kestrel::tounicode";
inline constexpr const char* kFontsLog = "pdf_kestrel::extractor::fonts";

std::shared_ptr<spdlog::logger> font_logger(const std::string& target);

// A debug line of the code-map builders, formatted only when debug is enabled.
template <class... Args>
void tounicode_debug(fmt::format_string<Args...> format, Args&&... args) {
  auto log = font_logger(kToUnicodeLog);
  if (log->should_log(spdlog::level::debug)) log->debug(format, std::forward<Args>(args)...);
}

}  // namespace pdf_kestrel
