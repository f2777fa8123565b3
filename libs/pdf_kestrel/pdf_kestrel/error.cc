/*
 * Turns the package's error value into a message, and hands out spdlog loggers by name, made on
 * first request and found in spdlog's registry afterwards.
 */
#include "pdf_kestrel/error.h"

#include "pdf_kestrel/log.h"

#include <spdlog/sinks/sink.h>

namespace pdf_kestrel {

std::string PdfError::display() const {
  switch (kind) {
    case PdfErrorKind::Io: return "IO error: " + detail;
    case PdfErrorKind::Parse: return "PDF parsing error: " + detail;
    case PdfErrorKind::Encrypted: return "PDF is encrypted";
    case PdfErrorKind::InvalidStructure: return "Invalid PDF structure";
    case PdfErrorKind::NotAPdf: return "Not a PDF: " + detail;
  }
  // Reached only by a kind outside the enumerators, which then reads as a parsing error.
  return "PDF parsing error: " + detail;
}

std::shared_ptr<spdlog::logger> logger(const std::string& target) {
  if (auto existing = spdlog::get(target)) return existing;
  auto fallback = spdlog::default_logger();
  auto made = std::make_shared<spdlog::logger>(target, fallback->sinks().begin(), fallback->sinks().end());
  made->set_level(fallback->level());
  // Another thread may have registered the same name meanwhile; either logger writes to the same sinks.
  try {
    // Registering a name that is already taken throws, and the handler then prefers the registered
    // logger. If that one is gone again, the new logger is returned unregistered and still works.
    spdlog::register_logger(made);
  } catch (const spdlog::spdlog_ex&) {
    if (auto existing = spdlog::get(target)) return existing;
  }
  return made;
}

}  // namespace pdf_kestrel
