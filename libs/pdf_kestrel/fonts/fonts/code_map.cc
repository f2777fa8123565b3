/*
 * Looks up character codes in a ToUnicodeMap, infers the codes missing from short gaps, and
 * decodes byte strings to UTF-8 through the result. Each lookup goes through code_map_lookup_ref,
 * which tries the explicit texts before the ranges and finds a range by binary search, so the
 * ranges must be sorted by first code. fill_code_map_gaps does that sorting and rebuilds gap_map,
 * so it has to run after ranges are added and before lookups; merging and renumbering end with it.
 * Decoding consults gap_map only after the ordinary lookup fails, and drops its whole text when
 * too many codes miss.
 */
#include "fonts/code_map.h"

#include <algorithm>
#include <map>

#include <unicode/uchar.h>

#include "pdf_kestrel/text/char_classes.h"
#include "fonts/utf8.h"
#include "pdf_kestrel/text/char_classes.h"

namespace pdf_kestrel {

namespace {

// The character is the range's first code point plus the code's distance from first_code: with
// codes 0x20 to 0x7E starting at U+0041, code 0x22 gives U+0043. An inverted range matches no
// code.
std::optional<char32_t> range_char(const CodeRange& r, std::uint16_t code) {
  if (r.first_code > code || code > r.last_code) return std::nullopt;
  const std::uint32_t cp = r.first_code_point + static_cast<std::uint16_t>(code - r.first_code);
  // A range can run into surrogates or past the last code point; such codes count as unmapped
  // rather than producing invalid UTF-8.
  if (!is_scalar_value(cp)) return std::nullopt;
  return static_cast<char32_t>(cp);
}

void sort_ranges(std::vector<CodeRange>& ranges) {
  std::sort(ranges.begin(), ranges.end(),
            [](const CodeRange& a, const CodeRange& b) { return a.first_code < b.first_code; });
}

struct Ends {
  char32_t first = 0;
  char32_t last = 0;
};

// First and last character of a code's text when it is Mapped and not empty.
std::optional<Ends> text_ends(const ToUnicodeMap& map, std::uint16_t code) {
  // A ligature text such as "fi" gives 'f' and 'i', so the next code's text has to start after 'i'
  // for the run to count as ascending.
  const CodeLookup l = code_map_lookup_text(map, code);
  if (!l.mapped() || l.text.empty()) return std::nullopt;
  const std::u32string cs = chars_of(l.text);
  if (cs.empty()) return std::nullopt;
  return Ends{cs.front(), cs.back()};
}

bool is_control_char(char32_t c);

// The one character a code's Mapped text holds. Read through the map's own text, as
// code_map_lookup_text would classify it: this runs for both ends of every gap between the map's
// intervals, and a copy of each text and of its characters cost more than the test.
std::optional<char32_t> single_char(const ToUnicodeMap& map, std::uint16_t code) {
  const CodeTextRef r = code_map_lookup_ref(map, code);
  char32_t c = 0;
  if (r.text) {
    const std::string& text = *r.text;
    if (is_control_only_text(text)) return std::nullopt;
    // One ASCII byte is its own character, so the common case needs no decoding.
    if (text.size() == 1 && static_cast<unsigned char>(text[0]) < 0x80) {
      c = static_cast<unsigned char>(text[0]);
    } else {
      const std::u32string cs = chars_of(text);
      if (cs.size() != 1) return std::nullopt;
      c = cs[0];
    }
  } else if (r.from_range) {
    // Agrees with code_map_lookup_text, which reports such a range character as ControlOnly, not
    // Mapped.
    if (is_control_char(r.range_char)) return std::nullopt;
    c = r.range_char;
  } else {
    return std::nullopt;
  }
  // U+FFFD stands for an unknown character, so it cannot anchor the arithmetic across a gap.
  if (c == kReplacementChar) return std::nullopt;
  return c;
}

// Letters must also share a block, so 'A' (block 0) and U+00C0 (block 1) do not match although
// both are upper case. Two None values can compare equal; the gap filler rejects None before
// asking.
bool same_class(CharCaseClass a, CharCaseClass b) {
  return a.cls == b.cls && (a.cls == CaseClass::Digit || a.block == b.block);
}

}  // namespace

bool CodeLookup::real_text() const { return mapped() && !text.empty() && !contains_replacement(text); }

// The returned text pointer refers to the entry inside the map, so it is valid only while the map
// lives and that entry is not erased.
CodeTextRef code_map_lookup_ref(const ToUnicodeMap& map, std::uint16_t code) {
  CodeTextRef r;
  if (!map.char_map.empty()) {
    if (auto it = map.char_map.find(code); it != map.char_map.end()) {
      r.text = &it->second;
      return r;
    }
  }
  const auto& rs = map.ranges;
  // Finds the first range starting at or after the code. That range can hold the code only if it
  // starts exactly there; otherwise the candidate is the one before it. With ranges starting at
  // 0x10 and 0x40, code 0x25 gives p = 1, and the range at 0x10 is the one that may cover it.
  const auto it = std::lower_bound(rs.begin(), rs.end(), code,
                                   [](const CodeRange& r, std::uint16_t c) { return r.first_code < c; });
  const std::size_t p = static_cast<std::size_t>(it - rs.begin());
  std::optional<char32_t> c;
  if (p < rs.size()) c = range_char(rs[p], code);
  if (!c && p > 0) c = range_char(rs[p - 1], code);
  if (c) {
    r.range_char = *c;
    r.from_range = true;
  }
  return r;
}

// Returns controls and U+FFFD as they stand; code_map_lookup_text is the variant that sets
// control-only texts apart.
std::optional<std::string> code_map_lookup(const ToUnicodeMap& map, std::uint16_t code) {
  const CodeTextRef r = code_map_lookup_ref(map, code);
  if (r.text) return *r.text;
  if (r.from_range) return utf8_of(r.range_char);
  return std::nullopt;
}

namespace {
// Tab, line feed and carriage return are left out, so a text holding one of them is not
// control-only.
bool is_control_char(char32_t c) { return c <= 0x08 || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1F) || c == 0x7F; }
}  // namespace

bool is_control_only_text(std::string_view text) {
  if (text.empty()) return false;
  // Control characters are all ASCII, so any other byte ends the question.
  for (char b : text) {
    if (!is_control_char(static_cast<unsigned char>(b))) return false;
  }
  return true;
}

CodeLookup code_map_lookup_text(const ToUnicodeMap& map, std::uint16_t code) {
  const CodeTextRef r = code_map_lookup_ref(map, code);
  if (r.text) {
    if (is_control_only_text(*r.text)) return {CodeLookup::Kind::ControlOnly, {}};
    return {CodeLookup::Kind::Mapped, *r.text};
  }
  if (r.from_range) {
    if (is_control_char(r.range_char)) return {CodeLookup::Kind::ControlOnly, {}};
    return {CodeLookup::Kind::Mapped, utf8_of(r.range_char)};
  }
  return {};
}

// Inferred characters are kept apart from the real lookups, which lets decoding count them
// separately in gap_codes.
std::optional<std::uint32_t> code_map_gap_lookup(const ToUnicodeMap& map, std::uint16_t code) {
  if (auto it = map.gap_map.find(code); it != map.gap_map.end()) return it->second;
  return std::nullopt;
}

// ASCII is settled without a property lookup, and only ASCII digits count as Digit. The block
// numbers merely keep letters of different ranges from being treated as one run; a character
// outside the listed ranges is None.
CharCaseClass char_case_class(char32_t c) {
  if (c >= '0' && c <= '9') return {CaseClass::Digit, 0};
  if (c >= 'A' && c <= 'Z') return {CaseClass::Upper, 0};
  if (c >= 'a' && c <= 'z') return {CaseClass::Lower, 0};
  std::uint8_t block = 0;
  if (c >= 0x00C0 && c <= 0x00FF) block = 1;
  else if (c >= 0x0100 && c <= 0x017F) block = 2;
  else if (c >= 0x0180 && c <= 0x024F) block = 3;
  else if (c >= 0x1E00 && c <= 0x1EFF) block = 4;
  else if (c >= 0x0370 && c <= 0x03FF) block = 5;
  else if (c >= 0x0400 && c <= 0x04FF) block = 6;
  else if (c >= 0x0500 && c <= 0x052F) block = 7;
  else if (c >= 0x0531 && c <= 0x0587) block = 8;
  else if ((c >= 0x10A0 && c <= 0x10FF) || (c >= 0x1C90 && c <= 0x1CBF)) block = 9;
  else return {CaseClass::None, 0};
  const auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_UPPERCASE)) return {CaseClass::Upper, block};
  if (u_hasBinaryProperty(u, UCHAR_LOWERCASE)) return {CaseClass::Lower, block};
  return {CaseClass::None, block};
}

// The result is sorted and disjoint, with at least one uncovered code between neighbours. It tells
// which codes have an entry, not whether that entry gives a usable character.
std::vector<std::pair<std::uint16_t, std::uint16_t>> covered_code_intervals(const ToUnicodeMap& map) {
  std::vector<std::pair<std::uint16_t, std::uint16_t>> all;
  all.reserve(map.ranges.size() + map.char_map.size());
  for (const auto& r : map.ranges) {
    if (r.first_code <= r.last_code) all.emplace_back(r.first_code, r.last_code);
  }
  for (const auto& [code, text] : map.char_map) all.emplace_back(code, code);
  std::sort(all.begin(), all.end());
  std::vector<std::pair<std::uint16_t, std::uint16_t>> merged;
  for (const auto& iv : all) {
    if (!merged.empty()) {
      auto& last = merged.back();
      const std::uint32_t next = std::min<std::uint32_t>(last.second + 1u, 0xFFFF);
      // Touching intervals join as well as overlapping ones: 3 to 5 and 6 to 8 become 3 to 8.
      if (iv.first <= next) {
        last.second = std::max(last.second, iv.second);
        continue;
      }
    }
    merged.push_back(iv);
  }
  return merged;
}

// A gap is filled only when the codes and characters on both sides advance in step. If code 0x24
// is 'A' and 0x27 is 'D', both differences are 3, so 0x25 and 0x26 become 'B' and 'C'. The old
// gap_map is replaced in every case.
void fill_code_map_gaps(ToUnicodeMap& map) {
  sort_ranges(map.ranges);
  std::unordered_map<std::uint16_t, std::uint32_t> gaps;
  // One-byte and passthrough maps get no inferred codes, but their ranges are already sorted by
  // now, as lookups require.
  if (map.code_byte_length == 1 || map.passthrough) {
    map.gap_map = std::move(gaps);
    return;
  }
  const auto ivs = covered_code_intervals(map);
  const std::size_t n = ivs.size();
  // 0 unknown, 1 ascending, 2 not ascending: each interval is tested once per run.
  std::vector<std::uint8_t> asc(n, 0);
  auto ascending = [&](std::size_t i) {
    if (asc[i] == 0) {
      bool ok = true;
      std::optional<char32_t> prev_last;
      for (std::uint32_t c = ivs[i].first; c <= ivs[i].second; ++c) {
        const auto ends = text_ends(map, static_cast<std::uint16_t>(c));
        // A code without mapped text, such as a control, breaks the run, and so does a text that
        // does not start after the end of the previous one.
        if (!ends || (prev_last && !(ends->first > *prev_last))) {
          ok = false;
          break;
        }
        prev_last = ends->last;
      }
      asc[i] = ok ? 1 : 2;
    }
    return asc[i] == 1;
  };
  auto first_char = [&](std::size_t i) { return text_ends(map, ivs[i].first); };
  auto last_char = [&](std::size_t i) { return text_ends(map, ivs[i].second); };

  for (std::size_t i = 0; i + 1 < n; ++i) {
    const std::uint16_t a = ivs[i].second, b = ivs[i + 1].first;
    const int d = static_cast<int>(b) - static_cast<int>(a);
    // The difference spans both ends, so 2 to 33 means 1 to 32 missing codes.
    if (d < 2 || d > 33) continue;
    const auto ca = single_char(map, a), cb = single_char(map, b);
    if (!ca || !cb) continue;
    const CharCaseClass ka = char_case_class(*ca), kb = char_case_class(*cb);
    if (ka.cls == CaseClass::None || !same_class(ka, kb)) continue;
    if (!(*cb > *ca) || static_cast<int>(*cb - *ca) != d) continue;
    bool between_ok = true;
    // Matching ends are not enough. U+00D6 and U+00D8 are both upper case in one block, but U+00D7
    // between them is a multiplication sign, so that gap stays open.
    for (char32_t c = *ca + 1; c < *cb; ++c) {
      if (!is_scalar_value(c) || !same_class(char_case_class(c), ka)) {
        between_ok = false;
        break;
      }
    }
    if (!between_ok) continue;
    if (!ascending(i) || !ascending(i + 1)) continue;
    // The intervals further out must also ascend and lie in character order with the two beside
    // the gap. At either end of the list there is no such neighbour, and the test is skipped.
    if (i >= 1) {
      if (!ascending(i - 1)) continue;
      const auto l = last_char(i - 1), f = first_char(i);
      if (!l || !f || !(l->last < f->first)) continue;
    }
    if (i + 2 < n) {
      if (!ascending(i + 2)) continue;
      const auto l = last_char(i + 1), f = first_char(i + 2);
      if (!l || !f || !(l->last < f->first)) continue;
    }
    for (int k = 1; k < d; ++k) gaps[static_cast<std::uint16_t>(a + k)] = *ca + static_cast<char32_t>(k);
  }
  map.gap_map = std::move(gaps);
}

// For a code with a text in both char_maps, the overlay's wins. The larger byte length is kept, so
// an unset 0 yields to 1 and 1 yields to 2. The passthrough flag stays the base's, and gaps are
// inferred afresh because new entries can open or close them.
ToUnicodeMap merge_tounicode_maps(ToUnicodeMap base, ToUnicodeMap overlay) {
  for (auto& [code, text] : overlay.char_map) base.char_map.insert_or_assign(code, std::move(text));
  base.ranges.insert(base.ranges.end(), overlay.ranges.begin(), overlay.ranges.end());
  sort_ranges(base.ranges);
  base.code_byte_length = std::max(base.code_byte_length, overlay.code_byte_length);
  fill_code_map_gaps(base);
  return base;
}

namespace {

// Decodes code by code and counts the outcomes; emitted counts codes that were answered, not
// characters. With marked set, only char_map texts go through push_glyph_text, since a range
// yields a single character that needs no separators.
MapDecodeResult decode_map(const ToUnicodeMap& map, std::span<const std::uint8_t> bytes, bool marked) {
  MapDecodeResult r;
  // Room for three-byte characters (CJK) of two-byte codes, or one byte per one-byte code.
  r.text.reserve(map.code_byte_length == 1 ? bytes.size() : bytes.size() / 2 * 3);
  std::uint32_t control_only = 0;
  auto append = [&](std::string_view t) {
    if (marked) push_glyph_text(r.text, t);
    else r.text += t;
  };
  // Looks the code up without copying its text; false when the code has no clean text.
  auto on_lookup = [&](std::uint16_t code) {
    const CodeTextRef ref = code_map_lookup_ref(map, code);
    if (!ref.found()) return false;
    // A range gives one character, tested and written without a text of its own.
    const bool control = ref.text ? is_control_only_text(*ref.text) : is_control_char(ref.range_char);
    const bool replacement = ref.text ? contains_replacement(*ref.text) : ref.range_char == kReplacementChar;
    if (!control && !replacement) {
      if (ref.text) append(*ref.text);
      else append_utf8(r.text, ref.range_char);
      ++r.emitted;
      return true;
    }
    // A control-only code shows as U+FFFD and counts as a miss, but is also tallied apart so that
    // it does not count towards discarding the text. A text containing U+FFFD instead returns
    // false, which gives the caller's fallbacks a chance.
    if (control) {
      append_utf8(r.text, kReplacementChar);
      ++r.emitted;
      ++r.misses;
      ++control_only;
      return true;
    }
    return false;
  };
  if (map.code_byte_length == 1) {
    for (std::uint8_t b : bytes) {
      ++r.codes;
      if (on_lookup(b)) continue;
      ++r.misses;
      // An unmapped byte from 0x20 up is written as the code point of the same value, and still
      // counts as a miss.
      if (b > 0x1F) {
        append_utf8(r.text, b);
        ++r.emitted;
      }
    }
  } else {
    // A trailing odd byte is ignored.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
      ++r.codes;
      const auto code = static_cast<std::uint16_t>((bytes[i] << 8) | bytes[i + 1]);
      if (on_lookup(code)) continue;
      // Here the code itself is taken as the character. Surrogates and controls other than tab and
      // line feed write nothing and count as misses.
      if (map.passthrough) {
        const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
        const bool control = (code < 0x20 && code != 0x09 && code != 0x0A) || (code >= 0x7F && code <= 0x9F);
        if (surrogate || control) {
          ++r.misses;
        } else {
          append_utf8(r.text, code);
          ++r.emitted;
        }
      } else if (auto g = code_map_gap_lookup(map, code); g && is_scalar_value(*g)) {
        append_utf8(r.text, *g);
        ++r.emitted;
        ++r.gap_codes;
      } else {
        append_utf8(r.text, kReplacementChar);
        ++r.emitted;
        ++r.misses;
      }
    }
  }
  // Every control-only code was also counted in misses, so the subtraction cannot wrap. Integer
  // halving means 3 misses of 5 codes clear the text, while 2 of 4 keep it. The code and miss
  // counts survive for the caller.
  if (r.codes > 0 && r.misses - control_only > r.codes / 2) {
    r.text.clear();
    r.emitted = 0;
  }
  return r;
}

}  // namespace

void push_glyph_text(std::string& out, std::string_view glyph_text) {
  // Most glyph texts are one character, which goes as it is.
  std::size_t chars = 0;
  bool rtl = false;
  for_each_char_lossy(glyph_text, [&](char32_t c) {
    ++chars;
    rtl = rtl || is_rtl_char(c);
  });
  // Three characters get two separators and keep their order. A multi-character text without
  // right-to-left characters, such as "ffi", is appended unchanged.
  if (chars > 1 && rtl) {
    const std::u32string cs = chars_of(glyph_text);
    for (std::size_t i = 0; i < cs.size(); ++i) {
      if (i > 0) append_utf8(out, 0xFFFE);
      append_utf8(out, cs[i]);
    }
    return;
  }
  out += glyph_text;
}

MapDecodeResult decode_bytes_with_code_map(const ToUnicodeMap& map, std::span<const std::uint8_t> bytes) {
  return decode_map(map, bytes, false);
}

MapDecodeResult decode_bytes_with_code_map_marked(const ToUnicodeMap& map, std::span<const std::uint8_t> bytes) {
  return decode_map(map, bytes, true);
}

std::string decode_with_code_map(const ToUnicodeMap& map, std::span<const std::uint8_t> bytes) {
  return decode_bytes_with_code_map(map, bytes).text;
}

// Texts are numbered from 1 in ascending order of their old codes, closing up unmapped codes: 5, 9
// and 20 become 1, 2 and 3. The ordered table provides that order, which the unordered char_map
// could not.
ToUnicodeMap renumber_codes_sequentially(const ToUnicodeMap& map) {
  std::map<std::uint16_t, std::string> table;
  // Limits the codes visited over all ranges together, so many overlapping ranges cannot multiply
  // the work.
  std::uint32_t budget = 65536;
  for (const auto& r : map.ranges) {
    if (budget == 0) break;
    if (r.first_code > r.last_code) continue;
    for (std::uint32_t c = r.first_code; c <= r.last_code; ++c) {
      if (budget == 0) break;
      --budget;
      if (auto ch = range_char(r, static_cast<std::uint16_t>(c))) table[static_cast<std::uint16_t>(c)] = utf8_of(*ch);
    }
  }
  // Written after the ranges so that explicit texts replace range characters, the same precedence
  // as in lookups.
  for (const auto& [code, text] : map.char_map) table[code] = text;
  ToUnicodeMap out;
  out.code_byte_length = map.code_byte_length;
  std::uint32_t next = 1;
  for (auto& [code, text] : table) {
    // Only 65,535 codes follow 0; a 65,536th text would wrap onto code 0.
    if (next > 0xFFFF) break;
    out.char_map[static_cast<std::uint16_t>(next++)] = std::move(text);
  }
  fill_code_map_gaps(out);
  return out;
}

std::vector<std::uint16_t> codes_mapped_to_controls(const ToUnicodeMap& map) {
  std::vector<std::uint16_t> out;
  for (const auto& [code, text] : map.char_map) {
    if (is_control_only_text(text)) out.push_back(code);
  }
  for (const auto& r : map.ranges) {
    if (r.first_code > r.last_code) continue;
    // Summed in 64 bits, so a large first code point cannot wrap around and look like a low one.
    const std::uint64_t last_cp = std::min<std::uint64_t>(
        static_cast<std::uint64_t>(r.first_code_point) + (r.last_code - r.first_code), 0xFFFFFFFFu);
    const bool low = last_cp < 0x20;
    const bool del = r.first_code == r.last_code && r.first_code_point == 0x7F;
    if (!low && !del) continue;
    for (std::uint32_t c = r.first_code; c <= r.last_code; ++c) {
      // The range only nominates codes. The lookup decides, because a char_map text may override
      // the range and tab, line feed and carriage return are not controls here.
      if (code_map_lookup_text(map, static_cast<std::uint16_t>(c)).kind == CodeLookup::Kind::ControlOnly)
        out.push_back(static_cast<std::uint16_t>(c));
    }
  }
  // A code can be found through both char_map and a range, and char_map has no order of its own.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Codes for which the source has no real text leave the target untouched. The others go into
// char_map, replacing any text there and taking precedence over the target's ranges. gap_map is
// not rebuilt, but decoding reaches it only when the lookup fails.
void fill_codes_from_map(ToUnicodeMap& target, std::span<const std::uint16_t> codes, const ToUnicodeMap& source) {
  for (std::uint16_t code : codes) {
    CodeLookup l = code_map_lookup_text(source, code);
    if (l.real_text()) target.char_map.insert_or_assign(code, std::move(l.text));
  }
}

}  // namespace pdf_kestrel
