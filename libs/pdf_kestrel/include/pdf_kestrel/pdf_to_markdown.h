#pragma once
// The document entry, the library's door for callers: PDF bytes in, one markdown text per
// page out, or a `PdfError`. Only the headers of include/pdf_kestrel/ are the library's to
// callers; everything else is private to its build.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "pdf_kestrel/page_reason_texts.h"
#include "pdf_kestrel/pdf_error.h"

namespace pdf_kestrel {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

struct PageMarkdown {
  std::string markdown;           // kept when needs_ocr is set: the best text until recognition has run
  std::optional<std::string> reason;
  std::uint32_t page_index = 0;   // zero-based
  bool needs_ocr = false;
  bool operator==(const PageMarkdown&) const = default;
};

struct DocumentMarkdown {
  std::vector<PageMarkdown> pages;
  std::vector<std::uint32_t> table_pages;
  std::vector<std::uint32_t> multi_column_pages;
  std::vector<std::uint32_t> ocr_pages;
  std::vector<std::pair<std::uint32_t, std::vector<std::string>>> page_reasons;
  bool has_table_or_column_pages = false;
};

struct ConvertOptions {
  // Threads that read and convert pages at once; 0: as many as the cores this process may run
  // on. The result is the same whatever the count.
  unsigned threads = 0;
  // The caller's process ends soon after the result (a command-line run): a document that is not
  // large is then left for the process's end to free, not taken apart object by object, which is a
  // tenth of a short document's conversion. Its memory stays taken until then, so a caller that
  // goes on converting leaves this off. Read by `pdf_file_to_markdown`.
  bool process_ends_after = false;
};

// `wanted_pages` holds zero-based indices; duplicates and indices beyond the document are allowed.
std::expected<DocumentMarkdown, PdfError> pdf_document_to_markdown(
    ByteView bytes, const std::optional<std::vector<std::uint32_t>>& wanted_pages = std::nullopt);
// The same, taking the caller's buffer, so that no copy of the file is left with the caller
// while the document is read.
std::expected<DocumentMarkdown, PdfError> pdf_document_to_markdown(
    Bytes&& bytes, const std::optional<std::vector<std::uint32_t>>& wanted_pages = std::nullopt);
std::expected<DocumentMarkdown, PdfError> pdf_document_to_markdown(
    Bytes&& bytes, const std::optional<std::vector<std::uint32_t>>& wanted_pages, const ConvertOptions& options);

// The same over the file at `path`. A large file of mostly stream data whose bytes need no repair
// is read from the file itself, on every thread, and the copy in memory goes before the first
// page: the file is not held while its pages are read. An Io error when it cannot be read.
std::expected<DocumentMarkdown, PdfError> pdf_file_to_markdown(
    const std::string& path, const std::optional<std::vector<std::uint32_t>>& wanted_pages, const ConvertOptions& options);

}  // namespace pdf_kestrel
