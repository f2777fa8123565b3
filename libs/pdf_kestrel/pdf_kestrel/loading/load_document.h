#pragma once
// Loading, the reader-error mapping, and page preparation.

#include <cstdint>
#include <expected>
#include <memory>

#include "pdf_kestrel/error.h"
#include "pdf_kestrel/reader/document.h"

namespace pdf_kestrel {

std::expected<Document, ReaderError> load_pdf_document(ByteView bytes);
// The same over bytes that the document shares with the caller instead of copying them.
std::expected<Document, ReaderError> load_pdf_document(std::shared_ptr<Bytes> bytes);
bool is_encryption_error(const ReaderError& error);
PdfError pdf_error_from_reader_error(ReaderError error);

struct LoadedDocument {
  Document document;
  // What the document was loaded from: held by the document itself, never a second time.
  ByteView bytes() const { return document.bytes(); }
};

// Loads `bytes`, then the repair candidates in order, then with the reader's own
// recovery. A load is taken when its page tree gives pages that all parse; when none
// is, the load that parsed with the most readable pages (the earliest on a tie).
// Fails with the first load's error when nothing parsed.
std::expected<LoadedDocument, PdfError> load_with_repairs(Bytes bytes);
// The same over bytes the caller shares: the document loaded from them as they are holds
// this one buffer.
std::expected<LoadedDocument, PdfError> load_with_repairs(std::shared_ptr<Bytes> bytes);

struct PreparedDocument {
  Document document;
  std::uint32_t page_count = 0;
  std::size_t saturated_numerals = 0;
};

std::expected<PreparedDocument, PdfError> prepare_document_pages(Document document, std::size_t saturated_numerals);

// Whether `slots` cross-reference slots with `loaded` objects held deserve the partial-load warning.
bool partial_load_warning_due(std::size_t slots, std::size_t loaded);

}  // namespace pdf_kestrel
