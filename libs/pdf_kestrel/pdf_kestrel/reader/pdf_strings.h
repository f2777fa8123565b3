#pragma once
// PDF strings as bytes and text: text strings (UTF-16 or PDFDocEncoding), hex digit pairs,
// and byte search.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pdf_kestrel/bytes.h"

namespace pdf_kestrel {

// A PDF text string: UTF-16 after a byte-order mark (FE FF or FF FE), otherwise PDFDocEncoding.
std::string decode_pdf_text_string(ByteView bytes);

}  // namespace pdf_kestrel
