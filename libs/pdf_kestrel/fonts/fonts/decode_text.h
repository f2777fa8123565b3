#pragma once
// Text of one shown string: the font's code maps, its simple-font table, a
// UTF-16 or UTF-8 reading, its encoding and the byte fallbacks, in that order.

#include <bitset>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "fonts/decode_maps.h"
#include "fonts/font_tables.h"
#include "pdf_kestrel/reader/document.h"
#include "pdf_kestrel/reader/font_encoding.h"

namespace pdf_kestrel {

struct DecodedText {
  std::string text;  // may hold U+FFFE inside right-to-left glyph texts
  bool symbols_remapped = false;
  bool operator==(const DecodedText&) const = default;
};

// The object reader's decoding of a byte string with a font's encoding value;
// nothing when that decoding fails.
using FontEncodingDecoder = std::function<std::optional<std::string>(std::span<const std::uint8_t>)>;
using FontEncodings = std::unordered_map<std::string, FontEncodingDecoder>;

// The decoder of the object reader's encoding value of a simple font.
FontEncodingDecoder font_encoding_decoder(PdfFontEncoding encoding);
using FontType0Map = std::unordered_map<std::string, bool>;

// The font context of a page (or form), each map keyed by resource name except `document_maps`.
struct FontContext {
  const DocumentCodeMaps* document_maps = nullptr;
  const FontObjectIds* font_object_ids = nullptr;
  const PageCodeMaps* page_maps = nullptr;
  const SimpleFontTables* simple_tables = nullptr;
  const FontEncodings* encodings = nullptr;
  const FontWidthTables* widths = nullptr;
  const FontType0Map* type0 = nullptr;
};

// What decoding reads of one font of a font context, found once for the font rather than
// again by name for every string it shows. Its views live as long as the name and context given.
struct TextFont {
  std::string_view font_name;
  std::optional<std::string_view> base_font;
  bool one_byte_font = false;  // a simple font by its type
  bool two_byte_font = false;  // by its width table
  bool plain = true;
  bool tex_maths_symbols = false;
  const SimpleFontTable* table = nullptr;
  // The codes the table has an entry for: most strings of a font whose table gives no base
  // encoding hold none of them, and are asked that without a lookup per byte.
  std::bitset<256> table_codes;
  std::optional<std::uint32_t> object_number;
  const FontCodeMaps* page_maps = nullptr;
  const FontCodeMaps* document_maps = nullptr;  // the document's maps of the font's object
  const FontEncodingDecoder* encoding = nullptr;
};
TextFont text_font(std::string_view font_name, std::optional<std::string_view> base_font, const FontContext& fonts);

// Text of one string shown with a font found by text_font.
std::optional<DecodedText> decode_text(std::span<const std::uint8_t> bytes, const TextFont& font,
                                       FontDecodeState& state);

// `string_bytes` is absent when the shown operand is not a string object.
std::optional<DecodedText> decode_text(std::optional<std::span<const std::uint8_t>> string_bytes,
                                       std::string_view font_name, std::optional<std::string_view> base_font,
                                       const FontContext& fonts, FontDecodeState& state);

// The operand of a show operator as the object reader gives it; absent unless it is a string.
std::optional<DecodedText> decode_text(const Object& operand, std::string_view font_name,
                                       std::optional<std::string_view> base_font, const FontContext& fonts,
                                       FontDecodeState& state);


// Whether bytes 80..9F may be read as Windows-1252 for this font.
bool is_plain_font(bool two_byte_font, std::optional<std::string_view> base_font);
std::optional<std::string> symbol_font_text(std::span<const std::uint8_t> bytes, std::optional<std::string_view> base_font);
// C1 controls read as Windows-1252 in a plain font; text without them is handed back, not copied.
std::string remap_c1_controls(std::string text, bool plain);

}  // namespace pdf_kestrel
