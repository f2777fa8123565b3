#pragma once
// The reader's own encoding of a font dictionary and byte decoding with it.
// It is the last resort of text decoding: a base encoding with /Differences
// applied, for simple fonts. Composite (Type0) fonts have no reader encoding:
// their codes mean nothing without a CMap, which the font layer reads.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "pdf_kestrel/fonts/base_encodings.h"
#include "pdf_kestrel/reader/document.h"

namespace pdf_kestrel {

struct PdfFontEncoding {
  BaseEncodingKind base = BaseEncodingKind::Standard;
  // Text per one-byte code after /Differences; codes absent have no text.
  std::array<std::optional<std::string>, 256> code_texts;
};

// Nothing when the dictionary is not a simple font the reader can encode.
std::optional<PdfFontEncoding> font_encoding(Object font);

// Text of `bytes`; codes without text are dropped. Never fails for a simple-font encoding.
std::string decode_with_encoding(const PdfFontEncoding& encoding, ByteView bytes);

}  // namespace pdf_kestrel
