/*
 * Turns bytes into a document ready for page work. Loading tries without a password first and then
 * with an explicitly empty one where encryption is involved; reader errors are translated
 * separately into the library's own error type. Preparation refuses a document without pages,
 * warns when many objects are absent, and repairs form boxes before handing the document on.
 */
#include "pdf_kestrel/loading.h"

#include "pdf_kestrel/log.h"
#include "pdf_kestrel/stages.h"

namespace pdf_kestrel {

std::expected<Document, ReaderError> reload_with_empty_password(ByteView bytes) {
  LoadOptions options;
  options.password = std::string();
  return Document::load(Bytes(bytes.begin(), bytes.end()), options);
}

std::expected<Document, ReaderError> load_pdf_document(ByteView bytes) {
  auto first = Document::load(Bytes(bytes.begin(), bytes.end()));
  if (first) {
    // qpdf already opened it with no password; an /Encrypt entry means it
    // accepted the empty user password, which the retry makes explicit.
    if (first->has_encrypt_entry()) return reload_with_empty_password(bytes);
    return first;
  }
  // If the retry fails too, its error is the one returned, not the first.
  if (is_encryption_error(first.error())) return reload_with_empty_password(bytes);
  return first;
}

bool is_encryption_error(const ReaderError& error) {
  return error.kind == ReaderErrorKind::Password || error.kind == ReaderErrorKind::UnsupportedEncryption;
}

PdfError pdf_error_from_reader_error(ReaderError error) {
  switch (error.kind) {
    case ReaderErrorKind::Password:
    case ReaderErrorKind::UnsupportedEncryption: return PdfError::encrypted();
    case ReaderErrorKind::Structure: return PdfError::invalid_structure();
    case ReaderErrorKind::Io: return PdfError::io(std::move(error.message));
    case ReaderErrorKind::BadHeader: return PdfError::not_a_pdf("invalid PDF file header");
    case ReaderErrorKind::NotImplemented:
    case ReaderErrorKind::Parse: break;
  }
  // Reached by the two kinds that break out of the switch; the reader's message is kept.
  return PdfError::parse(std::move(error.message));
}

bool partial_load_warning_due(std::size_t slots, std::size_t loaded) {
  // The counts are unsigned, so a plain subtraction would wrap if more objects were loaded than
  // there are slots.
  const std::size_t missing = slots > loaded ? slots - loaded : 0;
  // Both an absolute and a relative floor apply: of 100000 slots, 1562 missing stay silent (99968)
  // and 1563 warn (100032).
  return missing >= 1001 && missing * 64 > slots;
}

std::expected<PreparedDocument, PdfError> prepare_document_pages(Document document, std::size_t saturated) {
  const auto pages = document.page_map();
  if (pages.empty()) return std::unexpected(PdfError::parse("document has no readable pages"));
  const std::size_t slots = document.xref_slot_count();
  const std::size_t loaded = document.loaded_object_count();
  if (partial_load_warning_due(slots, loaded)) {
    logger()->warn(
        "loaded {} of {} xref object slots; the rest are free xref entries or object streams skipped over the "
        "{}-byte decompression bound, and will resolve as not-found",
        loaded, slots, kObjectStreamBound);
  }
  // The repair changes the document in place, so it must run before the move into the result.
  const std::size_t repaired = repair_form_bboxes(document);
  return PreparedDocument{std::move(document), static_cast<std::uint32_t>(pages.size()), repaired, saturated};
}

}  // namespace pdf_kestrel
