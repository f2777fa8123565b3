#pragma once
// The interpreter's text decoder backed by this library: strings shown with a
// font that has a ToUnicode map, or with a composite (Type0) font, decode
// through decode_text; other fonts are left to the interpreter's own reading.

#include "fonts/page_fonts.h"
#include "pdf_kestrel/extractor/text_decoder.h"

namespace pdf_kestrel {

class PageTextDecoder final : public ShownTextDecoder {
 public:
  explicit PageTextDecoder(const std::map<std::string, Object>& page_fonts);
  bool covers(std::string_view font_resource) const override;
  std::optional<std::string> decode(std::string_view font_resource, ByteView bytes) override;

 private:
  PageFontContext fonts_;
  FontDecodeState state_;
};

// The factory the document entry hands to the page driver.
ShownTextDecoderFactory font_library_text_decoders();

}  // namespace pdf_kestrel
