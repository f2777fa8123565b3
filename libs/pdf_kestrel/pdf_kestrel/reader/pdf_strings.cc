/*
 * Turns a PDF text string into UTF-8, choosing between UTF-16 and PDFDocEncoding by its first two
 * bytes.
 */
#include "pdf_kestrel/reader/pdf_strings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QUtil.hh>

#include "pdf_kestrel/bytes.h"
#include "pdf_kestrel/fonts/glyph_names.h"

namespace pdf_kestrel {

std::string decode_pdf_text_string(ByteView b) {
  const bool be = b.size() >= 2 && b[0] == 0xFE && b[1] == 0xFF;
  const bool le = b.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE;
  if (!be && !le) return QUtil::pdf_doc_to_utf8(std::string(as_text(b)));
  std::string out;
  std::vector<char16_t> units;
  // Starts after the mark. An odd last byte is dropped: 00 41 00 gives the single unit 0041.
  for (std::size_t i = 2; i + 1 < b.size(); i += 2)
    units.push_back(be ? static_cast<char16_t>(b[i] << 8 | b[i + 1]) : static_cast<char16_t>(b[i + 1] << 8 | b[i]));
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    // A surrogate pair makes one code point: D83D DE00 gives 10000 + (3D << 10) + 200 = 1F600, in
    // hex. An unpaired half becomes U+FFFD.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

}  // namespace pdf_kestrel
