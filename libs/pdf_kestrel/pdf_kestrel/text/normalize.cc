/*
 * Plain ASCII leaves both normalisation and Unicode lower-casing early. Other text is rebuilt code
 * point by code point after the controls are stripped, or handed to ICU for its lower case.
 */
#include "pdf_kestrel/text/normalize.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "pdf_kestrel/fonts/glyph_names.h"
#include "pdf_kestrel/text/char_runs.h"
#include "pdf_kestrel/text/code_point_view.h"
#include "pdf_kestrel/text/utf8_text.h"

namespace pdf_kestrel {

std::string normalize_text(std::string text) {
  const bool unchanged = is_plain_ascii_text(text);
  if (unchanged) return text;
  const std::string kept = strip_control_chars(text);
  std::string out;
  // A ligature takes three bytes and expands to at most three, so this size suffices unless
  // ill-formed bytes widen to U+FFFD.
  out.reserve(text.size());
  for (char32_t c : CodePointView(kept)) {
    switch (c) {
      // continue goes on to the next code point, while the break in default leads to the space
      // test below.
      case 0x00AD: case 0x200B: case 0x200C: case 0x200D: case 0x2060: case 0xFEFF: continue;
      case 0xFB00: out += "ff"; continue;
      case 0xFB01: out += "fi"; continue;
      case 0xFB02: out += "fl"; continue;
      case 0xFB03: out += "ffi"; continue;
      case 0xFB04: out += "ffl"; continue;
      case 0xFB05: case 0xFB06: out += "st"; continue;
      default: break;
    }
    if (c >= 0x2000 && c <= 0x200A) {
      out.push_back(' ');
      continue;
    }
    append_utf8(out, c);
  }
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string unicode_lower(std::string_view text) {
  // ASCII lower-cases byte by byte under every locale rule; only other text needs ICU.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return ascii_lower(text);
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

}  // namespace pdf_kestrel
