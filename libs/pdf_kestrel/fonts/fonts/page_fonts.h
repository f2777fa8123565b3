#pragma once
// The font context of a page from its font dictionaries, for the interpreter
// to hand to decode_text: reader encodings, Type0 flags and two-byte codes,
// base font names, and the code maps of fonts with a ToUnicode stream that
// the document pre-pass did not build.

#include <map>
#include <optional>
#include <string>
#include <unordered_map>

#include "fonts/decode_text.h"
#include "pdf_kestrel/reader/document.h"

namespace pdf_kestrel {

// ToUnicode streams are decoded under this cap.
inline constexpr std::size_t kToUnicodeStreamCap = 16u << 20;

struct PageFontContext {
  PageCodeMaps page_maps;
  FontObjectIds font_object_ids;
  FontEncodings encodings;
  FontWidthTables widths;
  FontType0Map type0;
  std::unordered_map<std::string, std::string> base_fonts;

  FontContext view(const DocumentCodeMaps* document_maps = nullptr, const SimpleFontTables* tables = nullptr) const;
};

// What a page's fonts are read against. Without a document, a ToUnicode
// stream gives its parsed map only (no repairs, collection or fallback maps).
struct PageFontSources {
  const Document* document = nullptr;
  const DocumentCodeMaps* document_maps = nullptr;
};

// `page_fonts`: resource name (without slash) to font dictionary.
PageFontContext build_page_font_context(const std::map<std::string, Object>& page_fonts,
                                        const PageFontSources& sources = {});

// The font's own /ToUnicode stream as its primary map; nothing without a usable one.
std::optional<FontCodeMaps> tounicode_code_maps(const Object& font);
// The font's /ToUnicode is a stream: a name there (/Identity-H) maps nothing, and the font's
// other maps read its codes, as other readers read it.
bool has_tounicode_stream(const Object& font);

}  // namespace pdf_kestrel
