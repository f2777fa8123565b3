#pragma once
// The seam between the interpreter and the font layer. The interpreter asks a
// page's text decoder for the text of each shown string; fonts the decoder does
// not cover fall back to the interpreter's own reading (the simple font's reader
// encoding). Widths come from the decoder's width tables when it has one for
// the font, else from the interpreter's font records. The
// font layer builds on this library, so it provides the decoder through a
// factory that the document entry hands down.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pdf_kestrel/bytes.h"
#include "pdf_kestrel/reader/document.h"

namespace pdf_kestrel {

// A font's style as the font layer reads it (descriptor, program tables, name words, widths).
struct ShownFontStyle {
  std::optional<std::uint16_t> weight;
  bool bold = false;
  bool italic = false;
  std::optional<bool> monospace;  // none: undecided
  std::uint8_t bold_source = 255;
};

class ShownTextDecoder {
 public:
  virtual ~ShownTextDecoder() = default;
  // Whether this decoder reads the strings of the font with this resource name.
  virtual bool covers(std::string_view font_resource) const = 0;
  // Text of one shown string of a covered font; nothing when it yields no text.
  virtual std::optional<std::string> decode(std::string_view font_resource, ByteView bytes) = 0;
  // Advance of a shown string in text space before horizontal scaling, from the font's
  // width table; nothing when the font has none.
  virtual std::optional<float> measure(std::string_view /*font_resource*/, ByteView /*bytes*/, float /*font_size*/,
                                       float /*char_spacing*/, float /*word_spacing*/) const {
    return std::nullopt;
  }
  // The font's style; nothing when the font layer knows nothing of it.
  virtual std::optional<ShownFontStyle> style(std::string_view /*font_resource*/) const { return std::nullopt; }
};

// One decoder per page (or form), from its font dictionaries keyed by resource name without the slash.
using ShownTextDecoderFactory =
    std::function<std::unique_ptr<ShownTextDecoder>(const std::map<std::string, Object>& page_fonts)>;

}  // namespace pdf_kestrel
