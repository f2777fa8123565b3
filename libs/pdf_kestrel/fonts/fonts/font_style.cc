#include "fonts/font_style.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "fonts/utf8.h"
#include "pdf_kestrel/lists/font_name_weight.h"
#include "pdf_kestrel/reader/object_access.h"

namespace pdf_kestrel {

namespace {

constexpr std::int64_t kFixedPitch = 1, kItalic = 64, kForceBold = 0x40000;

std::uint32_t be16(std::span<const std::uint8_t> d, std::size_t at) { return (std::uint32_t{d[at]} << 8) | d[at + 1]; }
std::uint32_t be32(std::span<const std::uint8_t> d, std::size_t at) { return (be16(d, at) << 16) | be16(d, at + 2); }

FontStyleWord name_facts(std::string_view name) {
  FontStyleWord w;
  w.bold = lists::is_bold_font_name(name);
  w.italic = lists::is_italic_font_name(name);
  w.weight = lists::font_weight_from_name(name);
  w.bold_source = w.bold ? 0 : 255;
  return w;
}

// The first name of a bare CFF program's Name INDEX.
std::optional<std::string> cff_first_name(std::span<const std::uint8_t> d) {
  if (d.size() < 4 || d[0] != 1) return std::nullopt;
  const std::size_t at = d[2];  // header size
  if (at + 3 > d.size()) return std::nullopt;
  const std::uint32_t count = be16(d, at);
  const std::uint8_t off_size = d[at + 2];
  if (count == 0 || off_size < 1 || off_size > 4) return std::nullopt;
  const std::size_t offsets = at + 3;
  if (offsets + 2 * static_cast<std::size_t>(off_size) > d.size()) return std::nullopt;
  auto offset = [&](std::size_t i) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < off_size; ++k) v = (v << 8) | d[offsets + i * off_size + k];
    return v;
  };
  const std::uint32_t first = offset(0), second = offset(1);
  const std::size_t data_start = offsets + (static_cast<std::size_t>(count) + 1) * off_size - 1;
  if (first < 1 || second < first || data_start + second > d.size()) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(d.data() + data_start + first), second - first);
}

// What decoding a stream depends on besides its raw bytes, with its declared length; nothing for an
// unfiltered stream (its decoding is a copy, cheaper than comparing) or one whose decoding could
// depend on the object. Programs with the same entries are the only ones whose raw bytes are compared.
std::optional<std::string> decoding_entries(const Object& stream) {
  try {
    Object dict = Object(stream).getDict();
    Object filter = dict.getKey("/Filter");
    if (filter.isNull()) return std::nullopt;
    std::string out = filter.unparseResolved() + '\n' + dict.getKey("/DecodeParms").unparseResolved() + '\n' +
                      dict.getKey("/Length").unparseResolved();
    if (out.find("/Crypt") != std::string::npos) return std::nullopt;
    return out;
  } catch (...) {
    return std::nullopt;
  }
}

// The style facts of the program object. A filtered program whose decoding entries and raw bytes
// equal an earlier program's decodes to the same bytes, so it takes that program's facts instead of
// being inflated again. Raw bytes read for the comparison are the ones inflated, and an earlier
// program's are compared as they are read, not copied.
FontStyleWord program_object_style(const Document& document, ObjectId id, FontProgramCache& cache) {
  // Past a few programs with the same entries and other bytes, comparing costs more than it saves.
  constexpr std::size_t kComparedPrograms = 4;
  auto stream = document.object(id);
  if (!stream) return {};
  const std::optional<std::string> entries = decoding_entries(*stream);
  std::optional<Bytes> raw;
  if (entries) {
    auto& earlier = cache.styled_programs_by_entries[*entries];
    for (std::size_t i = 0; i < earlier.size() && i < kComparedPrograms; ++i) {
      auto facts = cache.program_styles.find(earlier[i]);
      auto other = document.object(earlier[i]);
      if (facts == cache.program_styles.end() || !other) continue;
      if (!raw) raw = raw_stream(*stream, std::numeric_limits<std::size_t>::max());
      if (!raw) break;
      if (raw_stream_equals(*other, *raw)) return facts->second;
    }
    earlier.push_back(id);
  }
  std::optional<DecodedStream> decoded =
      raw ? decode_stream(*stream, kStyleProgramCap, std::move(*raw)) : decode_stream(*stream, kStyleProgramCap);
  FontStyleWord facts;
  if (auto bytes = font_program_bytes(*stream, std::move(decoded), kStyleProgramCap)) facts = program_style_facts(*bytes);
  return facts;
}

}  // namespace

FontStyleWord program_style_facts(std::span<const std::uint8_t> data) {
  FontStyleWord w;
  if (auto tables = sfnt_tables(data, {"OS/2", "head", "post"})) {
    const std::span<const std::uint8_t> os2 = (*tables)[0], head = (*tables)[1], post = (*tables)[2];
    if (os2.size() >= 64) w.bold = (be16(os2, 62) & 0x20) != 0;
    else if (os2.empty() && head.size() >= 46) w.bold = (be16(head, 44) & 1) != 0;
    w.italic = (os2.size() >= 64 && (be16(os2, 62) & 1)) || (post.size() >= 8 && be32(post, 4) != 0);
    w.bold_source = w.bold ? 1 : 255;
    if (os2.size() >= 6) {
      const std::uint32_t weight = be16(os2, 4);
      if (weight != 0) w.weight = static_cast<std::uint16_t>(std::clamp<std::uint32_t>(weight, 100, 900));
    }
    w.monospace = post.size() >= 16 && be32(post, 12) != 0 ? 1 : 2;
    return w;
  }
  if (auto name = cff_first_name(data)) return name_facts(utf8_lossy(*name));
  return w;
}

std::optional<FontStyleWord> whole_program_style_facts(const DecodedStream& decoded) {
  // A failed or empty decode leaves the style read with the raw bytes, and how far a failing
  // filter got before the cap cannot be told from here.
  if (!decoded.decoded || decoded.truncated || decoded.bytes.empty()) return std::nullopt;
  if (decoded.bytes.size() > kStyleProgramCap) return FontStyleWord{};
  return program_style_facts(decoded.bytes);
}

FontStyleWord font_style_from_descriptor(const Document& document, const Object& font, FontProgramCache& cache) {
  const auto subtype = dict_get(font, "/Subtype").and_then(as_name);
  const bool named = subtype == "Type0" || subtype == "Type1" || subtype == "MMType1" || subtype == "TrueType";
  std::optional<std::uint16_t> name_weight;
  if (named)
    if (auto base = dict_get(font, "/BaseFont").and_then(as_name)) name_weight = lists::font_weight_from_name(utf8_lossy(*base));
  auto descriptor = font_descriptor(document, font);
  if (!descriptor) {
    if (auto l = dict_lookup(font, "/DescendantFonts")) {
      auto list = deref_array(document, l->value).and_then(as_array);
      if (list && !list->empty())
        if (auto first = deref_dict(document, list->front())) descriptor = font_descriptor(document, *first);
    }
  }
  FontStyleWord w;
  w.weight = name_weight;
  if (!descriptor) return w;
  float angle = 0;
  if (auto l = dict_lookup(*descriptor, "/ItalicAngle"); l && !l->reference) angle = as_f32(l->value).value_or(0);
  std::int64_t flags = 0;
  if (auto f = dict_get(*descriptor, "/Flags")) {
    try {
      if (f->isInteger()) flags = f->getIntValue();
    } catch (...) {
    }
  }
  w.italic = std::fabs(angle) >= 4.0f || (flags & kItalic);
  w.bold = (flags & kForceBold) != 0;
  w.bold_source = w.bold ? 1 : 255;
  std::optional<FontStyleWord> facts;
  if (auto id = descriptor_program_ref(*descriptor)) {
    auto it = cache.program_styles.find(*id);
    if (it == cache.program_styles.end())
      it = cache.program_styles.emplace(*id, program_object_style(document, *id, cache)).first;
    facts = it->second;
  }
  if (facts) {
    w.italic = w.italic || facts->italic;
    w.bold = w.bold || facts->bold;
    w.bold_source = std::min(w.bold_source, facts->bold_source);
    w.monospace = (flags & kFixedPitch) ? 1 : facts->monospace;
  } else {
    w.monospace = (flags & kFixedPitch) ? 1 : 2;
  }
  if (!named) {
    w.weight.reset();
    return w;
  }
  if (facts && facts->weight) {
    w.weight = facts->weight;
  } else if (auto fw = dict_get(*descriptor, "/FontWeight").and_then([](Object o) {
               try {
                 if (o.isInteger() || o.isReal()) return std::optional<double>(o.getNumericValue());
               } catch (...) {
               }
               return std::optional<double>();
             });
             fw && std::isfinite(*fw) && *fw >= 1) {
    w.weight = static_cast<std::uint16_t>(std::clamp(std::round(*fw), 100.0, 900.0));
  } else {
    w.weight = name_weight;
  }
  return w;
}

FontStyleWord apply_font_name_style(FontStyleWord word, std::string_view name) {
  if (lists::is_bold_font_name(name)) {
    word.bold = true;
    word.bold_source = 0;
  }
  if (lists::is_italic_font_name(name)) word.italic = true;
  return word;
}

std::uint8_t is_monospace_by_widths(const FontWidths& widths) {
  std::size_t n = 0;
  std::uint16_t lo = 0xFFFF, hi = 0;
  for (const auto& [code, w] : widths.widths) {
    if (w == 0) continue;
    ++n;
    lo = std::min(lo, w);
    hi = std::max(hi, w);
  }
  if (n == 0) return 2;
  if (static_cast<float>(hi - lo) > std::max(0.002f * hi, 1.0f)) return 0;
  return n >= 12 ? 1 : 2;
}

}  // namespace pdf_kestrel
