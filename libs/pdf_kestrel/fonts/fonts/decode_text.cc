/*
 * Turns the bytes of a shown string into text by trying sources in a fixed order: the page's and
 * the document's code maps, the simple-font table, UTF-16, UTF-8, the font's encoding, a symbol
 * reading and finally Windows-1252. The first source that gives a result ends the search, and its
 * text goes through finish, which remaps private-use symbols and C1 controls. text_font gathers
 * what is known of a font, so that one TextFont can serve many strings. It points into the maps of
 * the FontContext, which must outlive it.
 */
#include "fonts/decode_text.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "fonts/font_log.h"
#include "fonts/utf8.h"
#include "pdf_kestrel/text/utf8_text.h"

namespace pdf_kestrel {

namespace {

// A font's name is read each time a page's decoder first meets the font: lower-cased into a
// buffer on the stack rather than a new string each time.
class LowerName {
 public:
  // Names of up to 96 bytes use the inline buffer, longer ones the heap string. Only ASCII letters
  // change.
  explicit LowerName(std::string_view s) {
    char* out = s.size() <= kInline ? inline_.data() : (heap_ = std::string(s.size(), '\0')).data();
    for (std::size_t i = 0; i < s.size(); ++i) out[i] = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>(s[i] + 32) : s[i];
    view_ = std::string_view(out, s.size());
  }
  // view_ points into the object's own buffer, so a copy would still refer to the source's.
  LowerName(const LowerName&) = delete;
  LowerName& operator=(const LowerName&) = delete;
  std::string_view view() const { return view_; }

 private:
  static constexpr std::size_t kInline = 96;
  std::array<char, kInline> inline_;
  std::string heap_;
  std::string_view view_;
};

// Cuts after the first plus sign, wherever it stands: "ABCDEF+CMR10" gives "CMR10".
std::string_view after_subset_prefix(std::string_view name) {
  const auto plus = name.find('+');
  return plus == std::string_view::npos ? name : name.substr(plus + 1);
}

// A null map and a missing key both give a null pointer. The result points into the map and lives
// no longer than its entry.
template <class Map>
auto find_in(const Map* m, const std::string& key) -> decltype(&m->begin()->second) {
  if (!m) return nullptr;
  auto it = m->find(key);
  return it == m->end() ? nullptr : &it->second;
}

// A last odd byte is ignored, and a surrogate without its partner becomes U+FFFD.
std::string utf16be_text(std::span<const std::uint8_t> bytes) {
  std::u32string out;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const char32_t u = static_cast<char32_t>((bytes[i] << 8) | bytes[i + 1]);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
      const char32_t l = static_cast<char32_t>((bytes[i + 2] << 8) | bytes[i + 3]);
      if (l >= 0xDC00 && l <= 0xDFFF) {
        // For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step then
        // skips the low half, which would otherwise be read again as a lone surrogate.
        out.push_back(0x10000 + ((u - 0xD800) << 10) + (l - 0xDC00));
        i += 2;
        continue;
      }
    }
    out.push_back(u >= 0xD800 && u <= 0xDFFF ? kReplacementChar : u);
  }
  return encode_utf8(out);
}

bool is_valid_utf8(std::span<const std::uint8_t> bytes) {
  const std::string_view s(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Valid exactly when the lossy decoding changes nothing.
  return utf8_lossy(s) == s;
}

// The override texts are left out because simple_table_text does not read them.
std::bitset<256> codes_of(const SimpleFontTable& t) {
  std::bitset<256> codes;
  for (const auto& [code, c] : t.code_chars) codes.set(code);
  for (const auto& [code, text] : t.code_texts) codes.set(code);
  for (std::uint8_t code : t.blank_codes) codes.set(code);
  for (std::uint8_t code : t.named_codes) codes.set(code);
  return codes;
}

// `table_codes`: the codes of `t`, from codes_of.
std::optional<std::string> simple_table_text(const SimpleFontTable& t, const std::bitset<256>& table_codes,
                                             std::span<const std::uint8_t> bytes, bool plain) {
  // Without a base encoding, a table that knows none of the bytes would only yield the
  // Windows-1252 guess, so the string is left to the later readings.
  const bool applies = t.base_encoding != BaseEncodingKind::None ||
                       std::any_of(bytes.begin(), bytes.end(), [&](std::uint8_t b) { return table_codes[b]; });
  if (!applies) return std::nullopt;
  std::string out;
  for (std::uint8_t b : bytes) {
    std::string g;
    if (auto it = t.code_chars.find(b); it != t.code_chars.end()) g = utf8_of(it->second);
    else if (auto jt = t.code_texts.find(b); jt != t.code_texts.end()) g = jt->second;
    else if (t.named_codes.contains(b) || b < 0x20) continue;
    else if (auto c = t.base_encoding != BaseEncodingKind::None ? base_encoding_to_unicode(t.base_encoding, b)
                                                               : std::nullopt)
      g = utf8_of(*c);
    else g = utf8_of(cp1252_byte_to_char(b, plain));
    if (shows_as_space(&t, b, g)) out += ' ';
    else push_glyph_text(out, g);
  }
  if (!out.empty()) return out;
  // Empty text is a valid answer when every byte is a named code or a control: the caller stops
  // there and shows nothing. If some other byte gave no text, the table has failed and the next
  // source gets its turn.
  const bool all_silent =
      std::all_of(bytes.begin(), bytes.end(), [&](std::uint8_t b) { return t.named_codes.contains(b) || b < 0x20; });
  if (all_silent || bytes.empty()) return out;
  return std::nullopt;
}

// Bytes from 80 up, read eight at a time: every string shown is asked it.
bool has_high_byte(std::span<const std::uint8_t> bytes) {
  return !is_ascii_text(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Zero bytes, eight at a time: a byte's low seven bits plus 7F reach its top bit unless they
// are all clear, and neither that sum nor the byte's own top bit is set only for a zero byte.
std::size_t count_zero_bytes(std::span<const std::uint8_t> bytes) {
  constexpr std::uint64_t kLows = 0x7F7F7F7F7F7F7F7Full;
  std::size_t i = 0, zeros = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    // Copying into the word avoids a misaligned read, and the order of the bytes does not affect
    // the count.
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    // A byte 00 gives 7F, whose complement 80 is one mark; 01 gives 80, which becomes FF with the
    // low bits set, and no mark. The largest sum, 7F + 7F = FE, carries nothing into the next
    // byte.
    zeros += count_byte_marks(~(((word & kLows) + kLows) | word | kLows));
  }
  for (; i < bytes.size(); ++i) zeros += bytes[i] == 0;
  return zeros;
}

// A byte order mark settles the matter, even if the text then holds U+FFFD or is empty. Without
// one, more than a quarter of the bytes must be zero and the text must score above zero: 00 48 00
// 69 has 2 zeros in 4 bytes, so "Hi" is put to the score.
std::optional<std::string> utf16_text(std::span<const std::uint8_t> bytes, std::string_view font_name) {
  if (bytes.size() < 2) return std::nullopt;
  if (bytes[0] == 0xFE && bytes[1] == 0xFF) {
    std::string t = utf16be_text(bytes.subspan(2));
    if (contains_replacement(t))
      font_logger(kFontsLog)->debug("utf16 loss produced replacement for font={} bytes_len={}", font_name, bytes.size());
    return t;
  }
  if (bytes.size() >= 4 && bytes.size() % 2 == 0) {
    const std::size_t zeros = count_zero_bytes(bytes);
    if (4 * zeros > bytes.size()) {
      std::string t = utf16be_text(bytes);
      if (fonts_text_plausibility_score(t) > 0) return t;
    }
  }
  return std::nullopt;
}

DecodedText finish(std::string text, const TextFont& font) {
  DecodedText out;
  // Most shown text is ASCII: it holds no private-use symbol and no C1 control to remap.
  bool ascii = is_ascii_text(text);
  // This step comes first because symbol_font_text leaves its symbols in U+F000 to U+F0FF for it
  // to turn into ordinary characters.
  if (!ascii && has_char_in(text, 0xF000, 0xF0FF)) {
    SymbolRemap r = remap_symbol_private_use(text);
    text = std::move(r.text);
    out.symbols_remapped = r.changed;
  }
  if (font.tex_maths_symbols) {
    text = remap_tex_maths_symbols(text);
    // The maths remap may bring in other characters, so the earlier ASCII answer no longer holds.
    ascii = false;
  }
  if (!ascii && font.plain && has_char_in(text, 0x80, 0x9F))
    out.text = remap_c1_controls(std::move(text), font.plain);
  else
    out.text = std::move(text);
  return out;
}

}  // namespace

FontEncodingDecoder font_encoding_decoder(PdfFontEncoding encoding) {
  // The decoder owns its encoding and may outlive the caller's argument.
  return [encoding = std::move(encoding)](std::span<const std::uint8_t> bytes) -> std::optional<std::string> {
    return decode_with_encoding(encoding, bytes);
  };
}

namespace {

// The prefixes count only at the start, after the subset prefix is cut, so "ABCDEF+CMSY10" is not
// plain. The words below count anywhere in the name.
bool is_plain_font_name(std::string_view base_font) {
  const LowerName lower(after_subset_prefix(base_font));
  const std::string_view name = lower.view();
  static constexpr std::array<std::string_view, 16> kPrefixes = {"cmr",  "cmsy", "cmti", "tcrm", "cmb",  "cmex",
                                                                 "ecrm", "tctt", "cmmi", "cmtt", "ecbx", "msam",
                                                                 "cmss", "ecti", "msbm", "ttdc"};
  for (auto p : kPrefixes) {
    if (name.starts_with(p)) return false;
  }
  for (std::string_view w : {"math", "symbol", "dingbat", "emoji"}) {
    if (name.find(w) != std::string::npos) return false;
  }
  return true;
}

}  // namespace

bool is_plain_font(bool two_byte_font, std::optional<std::string_view> base_font) {
  if (two_byte_font) return false;
  if (!base_font) return true;
  // Asked for every string shown, nearly always of the font asked about last time.
  thread_local std::string last_name;
  // Empty until the first question, so that an empty font name is not mistaken for a remembered
  // one. Each thread keeps its own pair.
  thread_local std::optional<bool> last_plain;
  if (!last_plain || *base_font != last_name) {
    last_name.assign(*base_font);
    last_plain = is_plain_font_name(*base_font);
  }
  return *last_plain;
}

// Moves each byte from 0x20 up into the private-use area, 0x61 to U+F061, and drops the controls.
// It gives nothing for fonts not named as symbol fonts, or if only controls were shown.
std::optional<std::string> symbol_font_text(std::span<const std::uint8_t> bytes,
                                            std::optional<std::string_view> base_font) {
  if (!base_font) return std::nullopt;
  const LowerName lower(*base_font);
  const std::string_view name = lower.view();
  if (name.find("symbol") == std::string::npos && name.find("wingdings") == std::string::npos &&
      name.find("zapfdingbats") == std::string::npos)
    return std::nullopt;
  std::string out;
  for (std::uint8_t b : bytes) {
    if (b >= 0x20) append_utf8(out, 0xF000 + b);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::string remap_c1_controls(std::string text, bool plain) {
  if (!plain) return text;
  if (!has_char_in(text, 0x80, 0x9F)) return text;
  std::string out;
  for_each_char_lossy(text, [&](char32_t c) {
    // U+0093, for instance, becomes the left double quotation mark that Windows-1252 has at 0x93.
    append_utf8(out, c >= 0x80 && c <= 0x9F ? cp1252_byte_to_char(static_cast<std::uint8_t>(c), true) : c);
  });
  return out;
}

TextFont text_font(std::string_view font_name, std::optional<std::string_view> base_font, const FontContext& fonts) {
  const std::string name(font_name);
  TextFont font;
  font.font_name = font_name;
  font.base_font = base_font;
  const FontWidths* widths = find_in(fonts.widths, name);
  font.two_byte_font = widths && widths->two_byte_codes;
  const bool* type0 = find_in(fonts.type0, name);
  // Set only when the font is known not to be Type 0; a font missing from the map leaves it false.
  font.one_byte_font = type0 && !*type0;
  font.plain = is_plain_font(font.two_byte_font, base_font);
  font.tex_maths_symbols = base_font && LowerName(after_subset_prefix(*base_font)).view() == "texcmmathssymbols";
  font.table = find_in(fonts.simple_tables, name);
  // Worked out here once, so that simple_table_text tests one bit for each byte of a string.
  if (font.table) font.table_codes = codes_of(*font.table);
  const std::uint32_t* object_id = find_in(fonts.font_object_ids, name);
  if (object_id) font.object_number = *object_id;
  font.page_maps = find_in(fonts.page_maps, name);
  // The document's maps are keyed by object number, so a font without one cannot have any.
  if (object_id && fonts.document_maps) {
    if (auto it = fonts.document_maps->find(*object_id); it != fonts.document_maps->end())
      font.document_maps = &it->second;
  }
  // An entry that holds no function counts as absent, so decode_text can call the encoding without
  // checking again.
  if (const FontEncodingDecoder* enc = find_in(fonts.encodings, name); enc && *enc) font.encoding = enc;
  return font;
}

// Gives no text in one case only: the encoding produced U+FFFD, the simpler readings failed, and
// the font had code maps that failed or has an object number.
std::optional<DecodedText> decode_text(std::span<const std::uint8_t> bytes, const TextFont& font,
                                       FontDecodeState& state) {
  const std::string_view font_name = font.font_name;
  const std::optional<std::string_view> base_font = font.base_font;
  const bool plain = font.plain;

  CodeMapsDecodeContext ctx;
  ctx.bytes = bytes;
  ctx.font_name = font_name;
  ctx.display_name = base_font && !base_font->empty() ? *base_font : font_name;
  ctx.one_byte_font = font.one_byte_font;
  ctx.two_byte_font = font.two_byte_font;
  ctx.plain = plain;
  ctx.table = font.table;
  // text_font has already looked up the number, so the context gets no table of object ids; a font
  // without a number is known by its resource name.
  ctx.object_number = font.object_number;
  ctx.state = &state;

  bool code_maps_failed = false;
  if (font.page_maps) {
    if (auto t = decode_with_code_maps(ctx, *font.page_maps)) return finish(std::move(*t), font);
    code_maps_failed = true;
  }
  if (font.document_maps) {
    if (auto t = decode_with_code_maps(ctx, *font.document_maps)) return finish(std::move(*t), font);
    code_maps_failed = true;
  }
  // The readings below would take half a code for a character, so each pair of bytes shows as one
  // U+FFFD: 5 bytes give 2, and a single byte gives 1.
  if (font.two_byte_font && has_high_byte(bytes)) {
    std::string t;
    for (std::size_t i = 0; i < std::max<std::size_t>(bytes.size() / 2, 1); ++i) append_utf8(t, kReplacementChar);
    return finish(std::move(t), font);
  }
  if (font.table) {
    if (auto t = simple_table_text(*font.table, font.table_codes, bytes, plain)) return finish(std::move(*t), font);
  }
  if (auto t = utf16_text(bytes, font_name)) return finish(std::move(*t), font);
  // Bytes that are all ASCII would pass as UTF-8 too, so they are left to the font's encoding,
  // which may read them differently.
  if (has_high_byte(bytes) && is_valid_utf8(bytes))
    return finish(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()), font);

  bool try_symbol = true;
  if (font.encoding) {
    if (auto decoded = (*font.encoding)(bytes)) {
      // ASCII text holds neither C1 controls nor U+FFFD, so both checks below can be skipped.
      if (is_ascii_text(*decoded)) return finish(std::move(*decoded), font);
      std::string t = remap_c1_controls(std::move(*decoded), plain);
      if (!contains_replacement(t)) return finish(std::move(t), font);
      auto log = font_logger(kFontsLog);
      log->debug("decode_text produced replacement for font={} bytes_len={}", font_name, bytes.size());
      // The level is asked first so that the hex string is built only when it will be logged.
      if (bytes.size() <= 8 && log->should_log(spdlog::level::debug)) {
        const std::string base = base_font ? fmt::format("Some(\"{}\")", *base_font) : std::string("None");
        log->debug("decode_text replacement bytes font={} base={} hex={}", font_name, base, hex_bytes_upper(bytes));
      }
      // The encoding failed, but printable ASCII bytes can still stand for themselves.
      if (std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b >= 0x20 && b <= 0x7E; }))
        return finish(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()), font);
      if (auto s = symbol_font_text(bytes, base_font)) return finish(std::move(*s), font);
      if (code_maps_failed || font.object_number) return std::nullopt;
      try_symbol = false;  // the symbol reading was just tried: straight to the byte fallback
    }
  }
  if (try_symbol) {
    if (auto s = symbol_font_text(bytes, base_font)) return finish(std::move(*s), font);
  }
  // The last resort takes any bytes, so from here on there is always a result.
  return finish(bytes_as_cp1252_text(bytes, plain), font);
}

// Gathers the font's facts anew on each call; for many strings of one font, build the TextFont
// once and use the overload above.
std::optional<DecodedText> decode_text(std::optional<std::span<const std::uint8_t>> string_bytes,
                                       std::string_view font_name, std::optional<std::string_view> base_font,
                                       const FontContext& fonts, FontDecodeState& state) {
  if (!string_bytes) return std::nullopt;
  return decode_text(*string_bytes, text_font(font_name, base_font, fonts), state);
}

std::optional<DecodedText> decode_text(const Object& operand, std::string_view font_name,
                                       std::optional<std::string_view> base_font, const FontContext& fonts,
                                       FontDecodeState& state) {
  const auto bytes = as_string_bytes(operand);
  if (!bytes) return std::nullopt;
  return decode_text(std::span<const std::uint8_t>(*bytes), font_name, base_font, fonts, state);
}

}  // namespace pdf_kestrel
