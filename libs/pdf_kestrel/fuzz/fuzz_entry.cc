// libFuzzer target over the document entry and the byte-level repairs.
#include <cstddef>
#include <cstdint>

#include "pdf_kestrel/detector/content_mask.h"
#include "pdf_kestrel/extractor/page_interpreter.h"
#include "pdf_kestrel/lib.h"
#include "pdf_kestrel/xref_repair.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const pdf_kestrel::ByteView bytes(data, size);
  (void)pdf_kestrel::pdf_document_to_markdown(bytes);
  (void)pdf_kestrel::rebuild_xref_table(bytes);
  (void)pdf_kestrel::mask_content_stream(bytes, nullptr);
  // The input as a content stream too: the tokenizer, parser and interpreter.
  static const pdf_kestrel::PageSetup setup;
  (void)pdf_kestrel::interpret_content_bytes(bytes, setup, 1, {});
  return 0;
}
