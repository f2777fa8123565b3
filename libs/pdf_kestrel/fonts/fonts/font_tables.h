#pragma once
// The per-font records that the font set-up of a page fills and the text
// decoding reads, keyed by the font's resource name (lossy UTF-8).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "fonts/code_map.h"
#include "pdf_kestrel/fonts/base_encodings.h"
#include "pdf_kestrel/width_map.h"

namespace pdf_kestrel {

// An optional code map that is immutable once stored, so that fonts of one
// document can share a large map (a character collection's) instead of copies.
class SharedCodeMap {
 public:
  SharedCodeMap() = default;
  SharedCodeMap(std::nullopt_t) {}
  SharedCodeMap(ToUnicodeMap map) : map_(std::make_shared<const ToUnicodeMap>(std::move(map))) {}
  SharedCodeMap(std::optional<ToUnicodeMap> map) {
    if (map) map_ = std::make_shared<const ToUnicodeMap>(std::move(*map));
  }
  SharedCodeMap(std::shared_ptr<const ToUnicodeMap> map) : map_(std::move(map)) {}

  bool has_value() const { return map_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  const ToUnicodeMap& operator*() const { return *map_; }
  const ToUnicodeMap* operator->() const { return map_.get(); }
  void reset() { map_.reset(); }
  const std::shared_ptr<const ToUnicodeMap>& shared() const { return map_; }

 private:
  std::shared_ptr<const ToUnicodeMap> map_;
};

// Up to three readings of one font's codes; `primary` is always present in a stored set.
struct FontCodeMaps {
  SharedCodeMap primary;
  SharedCodeMap secondary;
  SharedCodeMap tertiary;
};

// Object number (generation ignored) to code maps; the first value stored under a key stays.
using DocumentCodeMaps = std::unordered_map<std::uint32_t, FontCodeMaps>;
using PageCodeMaps = std::unordered_map<std::string, FontCodeMaps>;
using FontObjectIds = std::unordered_map<std::string, std::uint32_t>;

struct SimpleFontTable {
  std::unordered_map<std::uint8_t, char32_t> code_chars;
  std::unordered_map<std::uint8_t, std::string> override_texts;  // "" shows nothing
  std::unordered_set<std::uint8_t> blank_codes;
  std::unordered_set<std::uint8_t> named_codes;
  std::unordered_map<std::uint8_t, std::string> code_texts;
  BaseEncodingKind base_encoding = BaseEncodingKind::None;
  BaseEncodingKind named_encoding = BaseEncodingKind::None;
};
using SimpleFontTables = std::unordered_map<std::string, SimpleFontTable>;

struct FontWidths {
  WidthMap widths;
  float scale = 0.001f;
  std::uint16_t default_width = 0;
  std::uint16_t space_width = 0;
  std::uint8_t writing_mode = 0;
  bool two_byte_codes = false;
};
using FontWidthTables = std::unordered_map<std::string, FontWidths>;

}  // namespace pdf_kestrel
