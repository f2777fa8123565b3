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

}  // namespace pdf_kestrel
