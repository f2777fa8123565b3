#include "pdf_kestrel/loading/load_document.h"

#include "pdf_kestrel/loading/input_checks.h"
#include "pdf_kestrel/loading/xref_repair.h"
#include "pdf_kestrel/log.h"
#include "pdf_kestrel/stages.h"

namespace pdf_kestrel {

std::expected<Document, ReaderError> load_pdf_document(ByteView bytes) {
  return load_pdf_document(std::make_shared<Bytes>(bytes.begin(), bytes.end()));
}

std::expected<Document, ReaderError> load_pdf_document(std::shared_ptr<Bytes> bytes) {
  // qpdf reads a document given no password as given the empty one: an encrypted document that
  // opens here accepted the empty user password, and one refused here is refused with it too, so
  // a second parse with the empty password spelled out would only repeat this one.
  return Document::load(std::move(bytes));
}

namespace {

// The best load seen that parsed but is not whole.
class PartialLoad {
 public:
  // Keeps `document` when it beats the one held; true when it is whole and should be taken.
  bool whole_or_kept(const Document& document) {
    const PageTree& tree = document.page_tree();
    const std::size_t unreadable = document.unreadable_pages();
    if (!tree.pages.empty() && tree.unreadable_nodes == 0 && unreadable == 0) return true;
    const std::size_t readable = tree.pages.size() - unreadable;
    if (!best_ || readable > readable_) {
      best_ = LoadedDocument{document};
      readable_ = readable;
    }
    return false;
  }
  std::optional<LoadedDocument> take() { return std::move(best_); }

 private:
  std::optional<LoadedDocument> best_;
  std::size_t readable_ = 0;
};

}  // namespace

std::expected<LoadedDocument, PdfError> load_with_repairs(Bytes input) {
  // Every load of the input reads this one buffer: a file is held once however often it is loaded.
  return load_with_repairs(std::make_shared<Bytes>(std::move(input)));
}

std::expected<LoadedDocument, PdfError> load_with_repairs(std::shared_ptr<Bytes> shared) {
  PartialLoad partial;
  const Bytes& bytes = *shared;
  auto first = load_pdf_document(shared);
  if (first && partial.whole_or_kept(*first)) return LoadedDocument{std::move(*first)};
  std::vector<Bytes> candidates;
  push_repair_candidate(candidates, eof_completion_candidate(bytes), bytes);
  push_repair_candidate(candidates, startxref_completion_candidate(bytes), bytes);
  push_repair_candidate(candidates, rebuild_xref_table(bytes), bytes);
  // A file whose table and trailer are gone, read from its object headers as other readers do.
  push_repair_candidate(candidates, scan_objects_xref_table(bytes), bytes);
  for (Bytes& candidate : candidates) {
    auto loaded = load_pdf_document(std::make_shared<Bytes>(std::move(candidate)));
    if (loaded && partial.whole_or_kept(*loaded)) {
      logger()->debug("loaded PDF after repairing malformed container bytes");
      return LoadedDocument{std::move(*loaded)};
    }
    if (!loaded && is_encryption_error(loaded.error()))
      return std::unexpected(pdf_error_from_reader_error(loaded.error()));
  }
  // Last resort: the reader's own reconstruction, which also re-measures streams whose /Length is wrong.
  if (first || !is_encryption_error(first.error())) {
    LoadOptions recovering;
    recovering.attempt_recovery = true;
    auto recovered = Document::load(shared, recovering);
    if (recovered && !recovered->page_tree().pages.empty() && partial.whole_or_kept(*recovered)) {
      logger()->debug("loaded PDF through the reader's own reconstruction of damaged structure");
      return LoadedDocument{std::move(*recovered)};
    }
  }
  if (auto best = partial.take()) return std::move(*best);
  return std::unexpected(pdf_error_from_reader_error(first.error()));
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
  return PdfError::parse(std::move(error.message));
}

bool partial_load_warning_due(std::size_t slots, std::size_t loaded) {
  const std::size_t missing = slots > loaded ? slots - loaded : 0;
  return missing >= 1001 && missing * 64 > slots;
}

std::expected<PreparedDocument, PdfError> prepare_document_pages(Document document, std::size_t saturated) {
  const auto pages = document.page_map();
  if (pages.empty()) return std::unexpected(PdfError::parse("document has no readable pages"));
  const PageTree& tree = document.page_tree();
  if (tree.repeated_nodes > 0 || tree.unreadable_nodes > 0) {
    logger()->warn("page tree: passed over {} repeated and {} unreadable nodes", tree.repeated_nodes,
                   tree.unreadable_nodes);
  }
  if (const std::size_t unreadable = document.unreadable_pages(); unreadable > 0)
    logger()->warn("{} of {} pages have content streams that could not be read", unreadable, pages.size());
  const std::size_t slots = document.xref_slot_count();
  const std::size_t loaded = document.loaded_object_count();
  if (partial_load_warning_due(slots, loaded)) {
    logger()->warn(
        "loaded {} of {} xref object slots; the rest are free xref entries or object streams skipped over the "
        "{}-byte decompression bound, and will resolve as not-found",
        loaded, slots, kObjectStreamBound);
  }
  return PreparedDocument{std::move(document), static_cast<std::uint32_t>(pages.size()), saturated};
}

}  // namespace pdf_kestrel
