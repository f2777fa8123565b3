#include "pdf_kestrel/reader/font_encoding.h"

#include <algorithm>
#include <cstring>

#include "pdf_kestrel/fonts/glyph_names.h"

namespace pdf_kestrel {

namespace {

bool base_font_is(Object font, std::string_view name) {
  auto base = dict_get(font, "/BaseFont").and_then(as_name);
  if (!base) return false;
  std::string_view b = *base;
  if (auto plus = b.find('+'); plus != std::string_view::npos) b.remove_prefix(plus + 1);
  return b == name;
}

}  // namespace

std::optional<PdfFontEncoding> font_encoding(Object font) {
  if (!is_dict(font)) return std::nullopt;
  const auto subtype = dict_get(font, "/Subtype").and_then(as_name);
  if (subtype && (*subtype == "Type0" || *subtype == "CIDFontType0" || *subtype == "CIDFontType2")) return std::nullopt;
  PdfFontEncoding enc;
  // The standard symbol fonts carry their own encodings.
  if (base_font_is(font, "Symbol")) enc.base = BaseEncodingKind::Symbol;
  if (base_font_is(font, "ZapfDingbats")) enc.base = BaseEncodingKind::ZapfDingbats;
  std::optional<Object> differences;
  if (auto e = dict_get(font, "/Encoding")) {
    if (auto name = as_name(*e)) {
      auto kind = base_encoding_from_name(*name);
      if (kind == BaseEncodingKind::None) return std::nullopt;  // an encoding the reader does not know
      enc.base = kind;
    } else if (is_dict(*e)) {
      if (auto base = dict_get(*e, "/BaseEncoding").and_then(as_name)) {
        if (auto kind = base_encoding_from_name(*base); kind != BaseEncodingKind::None) enc.base = kind;
      }
      differences = dict_get(*e, "/Differences");
    }
  }
  for (int code = 0; code < 256; ++code) {
    if (auto cp = base_encoding_to_unicode(enc.base, static_cast<std::uint8_t>(code))) {
      std::string t;
      append_utf8(t, *cp);
      enc.code_texts[code] = std::move(t);
    }
  }
  if (differences) {
    if (auto items = as_array(*differences)) {
      int code = 0;
      for (const Object& item : *items) {
        if (auto n = as_int(item)) {
          code = static_cast<int>(*n & 0xFF);
        } else if (auto glyph = as_name(item)) {
          enc.code_texts[code] = glyph_name_to_unicode(*glyph);
          code = (code + 1) & 0xFF;
        }
      }
    }
  }
  return enc;
}

std::string decode_with_encoding(const PdfFontEncoding& encoding, ByteView bytes) {
  std::string out;
  // A short string appends its codes' texts one by one.
  constexpr std::size_t kTableFrom = 256;
  if (bytes.size() < kTableFrom) {
    out.reserve(bytes.size());
    for (std::uint8_t b : bytes) {
      if (const auto& t = encoding.code_texts[b]) out += *t;
    }
    return out;
  }
  // A long one is written in place through tables of its codes' lengths: a code of one byte,
  // nearly every code of a simple font, is stored without an append's checks. Until a longer
  // code comes the text is no longer than the string and is written into room for that.
  std::array<std::size_t, 256> lengths;
  std::array<char, 256> single{};
  for (std::size_t code = 0; code < lengths.size(); ++code) {
    const auto& t = encoding.code_texts[code];
    lengths[code] = t ? t->size() : 0;
    if (lengths[code] == 1) single[code] = (*t)[0];
  }
  std::size_t i = 0;
  out.resize_and_overwrite(bytes.size(), [&](char* text, std::size_t) {
    char* at = text;
    for (; i < bytes.size(); ++i) {
      const std::size_t n = lengths[bytes[i]];
      if (n > 1) break;
      if (n == 1) *at++ = single[bytes[i]];
    }
    return static_cast<std::size_t>(at - text);
  });
  if (i == bytes.size()) return out;
  // A longer code: the text is sized from every code's length and written anew, into the room
  // already taken when it fits there, else into a string of exactly that size, the first one
  // let go before.
  std::size_t size = out.size();
  for (std::size_t k = i; k < bytes.size(); ++k) size += lengths[bytes[k]];
  if (size > out.capacity()) std::string().swap(out);
  out.resize_and_overwrite(size, [&](char* text, std::size_t) {
    char* at = text;
    for (std::uint8_t b : bytes) {
      const std::size_t n = lengths[b];
      if (n == 1) {
        *at++ = single[b];
      } else if (n > 0) {
        std::memcpy(at, encoding.code_texts[b]->data(), n);
        at += n;
      }
    }
    return size;
  });
  return out;
}

}  // namespace pdf_kestrel
