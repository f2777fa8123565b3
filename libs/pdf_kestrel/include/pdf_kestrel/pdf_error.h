#pragma once
// The package's error value. Display texts are fixed; the application prefixes
// them with "pdf-kestrel: " when it shows one.

#include <string>
#include <system_error>

namespace pdf_kestrel {

enum class PdfErrorKind { Io = 0, Parse = 1, Encrypted = 2, InvalidStructure = 3, NotAPdf = 4 };

struct PdfError {
  PdfErrorKind kind = PdfErrorKind::Parse;
  // The I/O error's text for Io, the reader's or our own text for Parse and NotAPdf.
  std::string detail;

  static PdfError io(std::string text) { return {PdfErrorKind::Io, std::move(text)}; }
  static PdfError parse(std::string text) { return {PdfErrorKind::Parse, std::move(text)}; }
  static PdfError encrypted() { return {PdfErrorKind::Encrypted, {}}; }
  static PdfError invalid_structure() { return {PdfErrorKind::InvalidStructure, {}}; }
  static PdfError not_a_pdf(std::string text) { return {PdfErrorKind::NotAPdf, std::move(text)}; }

  std::string display() const;
  bool operator==(const PdfError&) const = default;
};

}  // namespace pdf_kestrel
