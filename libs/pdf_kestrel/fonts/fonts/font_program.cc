/*
 * Opens font data through FreeType and answers questions about it: which glyph a character code
 * maps to, what a glyph is called, how wide it is and whether it has an outline. Parsing an sfnt
 * font copies its cmap table into shared storage, splits it into subtables that point into that
 * storage, and decodes the post names up front; other answers come from the live face on request.
 * Code mapping has two paths that must agree: cmap_glyph looks up one code, while a range walk
 * serves counting and visiting. Both check bounds as they read, so a truncated table yields zeros
 * or no glyph.
 */
#include "fonts/font_program.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_CID_H
#include FT_FONT_FORMATS_H
#include FT_TRUETYPE_TABLES_H
#include FT_ADVANCES_H

#include "fonts/font_log.h"
#include "fonts/mac_glyph_order.h"

namespace pdf_kestrel {

namespace {

// Big-endian read that answers 0 when the two bytes are not all there. Callers lean on this: a 0
// read as a count ends a loop, and a 0 read as a glyph means no glyph.
std::uint32_t be16(std::span<const std::uint8_t> b, std::size_t at) {
  if (at + 2 > b.size()) return 0;
  return (static_cast<std::uint32_t>(b[at]) << 8) | b[at + 1];
}
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  if (at + 4 > b.size()) return 0;
  return (be16(b, at) << 16) | be16(b, at + 2);
}
// Compares n with the space left instead of computing at + n, which could wrap around for a large
// offset. The first test must come first, since it keeps the subtraction from wrapping.
bool fits(std::span<const std::uint8_t> b, std::size_t at, std::size_t n) { return at <= b.size() && n <= b.size() - at; }

// Segment i must already be known to contain the code. The subtable holds parallel arrays of
// seg_x2 bytes each, with two padding bytes after the end codes: with seg_x2 = 4 the ends begin at
// 14, the starts at 20, the deltas at 24 and the range offsets at 28.
std::uint16_t format4_glyph(std::span<const std::uint8_t> d, std::uint32_t seg_x2, std::uint32_t i, std::uint32_t code,
                            std::uint32_t start) {
  const std::size_t delta_at = 16 + 2 * static_cast<std::size_t>(seg_x2) + 2 * i;
  const std::size_t range_at = 16 + 3 * static_cast<std::size_t>(seg_x2) + 2 * i;
  const std::uint32_t delta = be16(d, delta_at);
  const std::uint32_t range_offset = be16(d, range_at);
  // The delta works modulo 65536, so large values act as negative ones: code 0x41 with delta
  // 0xFFC4 sums to 0x10005, which masks to glyph 5.
  if (range_offset == 0) return static_cast<std::uint16_t>((code + delta) & 0xFFFF);
  // A range offset counts from the position of its own entry, not from the start of the subtable,
  // which is why range_at is part of the sum.
  const std::size_t at = range_at + range_offset + 2 * static_cast<std::size_t>(code - start);
  const std::uint32_t g = be16(d, at);
  // A stored 0 means no glyph and must stay 0; adding the delta to it would invent a glyph.
  return g == 0 ? 0 : static_cast<std::uint16_t>((g + delta) & 0xFFFF);
}

// One group of a format 12 or 13 subtable: the codes start..end.
struct CmapGroup {
  std::uint32_t start = 0, end = 0, glyph = 0;
};

// The k-th group, when the subtable holds all of it.
std::optional<CmapGroup> cmap_group(std::span<const std::uint8_t> d, std::uint64_t k) {
  if (!fits(d, 16 + 12 * k, 12)) return std::nullopt;
  const std::size_t at = 16 + 12 * static_cast<std::size_t>(k);
  return CmapGroup{be32(d, at), be32(d, at + 4), be32(d, at + 8)};
}

// The glyph a group gives one of its codes: format 12 counts up from the group's glyph, format
// 13 gives every code that one glyph.
std::uint16_t group_glyph(std::uint16_t format, const CmapGroup& group, std::uint32_t code) {
  return static_cast<std::uint16_t>((format == 12 ? group.glyph + (code - group.start) : group.glyph) & 0xFFFF);
}

// The glyph of a code of a trimmed array (formats 6 and 10), whose glyph ids begin at `array_at`
// with the one of `first`.
std::uint16_t trimmed_array_glyph(std::span<const std::uint8_t> d, std::size_t array_at, std::uint32_t first,
                                  std::uint32_t code) {
  return static_cast<std::uint16_t>(be16(d, array_at + 2 * static_cast<std::size_t>(code - first)));
}

}  // namespace

// Platform 0 counts whatever its encoding, and platform 3 with encoding 1 whatever its format.
// Encoding 10 counts only with formats 12 and 13, the two here whose groups hold 32-bit code
// ranges.
bool is_unicode_subtable(const CmapSubtable& s) {
  return s.platform == 0 || (s.platform == 3 && s.encoding == 1) ||
         (s.platform == 3 && s.encoding == 10 && (s.format == 12 || s.format == 13));
}

bool is_unicode_or_symbol_subtable(const CmapSubtable& s) {
  return is_unicode_subtable(s) || (s.platform == 3 && s.encoding == 0);
}

namespace {

constexpr std::uint32_t kLastCodePoint = 0x10FFFF;

// Calls `on_range(first, last, glyph_of)` for each code range of the subtable
// in the table's order, first <= last <= U+10FFFF, where `glyph_of(code)`
// answers what `cmap_glyph` answers for a code of the range (0 for none);
// stops when `on_range` answers false. Both walks read the table through here.
template <class OnRange>
void walk_cmap_ranges(const CmapSubtable& sub, OnRange&& on_range) {
  const auto d = sub.data;
  switch (sub.format) {
    case 0:
      for (std::uint32_t c = 0; c < 256 && fits(d, 6 + c, 1); ++c) {
        if (d[6 + c] == 0) continue;
        if (!on_range(c, c, [&](std::uint32_t code) -> std::uint16_t { return d[6 + code]; })) return;
      }
      return;
    case 2: {
      if (!fits(d, 6, 512)) return;
      // Format 2 goes back through the single-code lookup for its glyphs, so the sub-header
      // arithmetic lives in one place; cmap_glyph therefore must not call this walk.
      auto glyph_of = [&](std::uint32_t code) { return cmap_glyph(sub, code).value_or(0); };
      // Each high byte names one of at most 256 sub-headers; sub-header 0 holds the one-byte codes.
      for (std::uint32_t hi = 0; hi < 256; ++hi) {
        // The table stores each key as sub-header index times 8, the byte size of a sub-header, so
        // a stored 16 means sub-header 2.
        const std::uint32_t key = be16(d, 6 + 2 * hi) / 8;
        const std::size_t h = 6 + 512 + 8 * static_cast<std::size_t>(key);
        if (!fits(d, h, 8)) continue;
        const std::uint32_t first = be16(d, h), count = be16(d, h + 2);
        if (count == 0 || first > 0xFF) continue;
        bool more = true;
        if (key == 0) {
          // With sub-header 0 the byte is itself the whole code, so it yields a single code, and
          // only if it lies in the sub-header's range.
          if (hi >= first && hi - first < count) more = on_range(hi, hi, glyph_of);
        } else {
          // The low byte cannot pass 0xFF, so the range is cut there to stay under its high byte.
          // For hi = 0x81, first = 0x40 and count = 0xBD the range is 0x8140..0x81FC.
          const std::uint32_t last = std::min<std::uint32_t>(first + count - 1, 0xFF);
          more = on_range((hi << 8) | first, (hi << 8) | last, glyph_of);
        }
        if (!more) return;
      }
      return;
    }
    case 4: {
      const std::uint32_t seg_x2 = be16(d, 6);
      // The lookup takes the first segment ending at or after a code, so a code
      // that an earlier segment's end passes belongs to that segment or to none.
      std::int64_t passed = -1;
      for (std::uint32_t i = 0; i < seg_x2 / 2; ++i) {
        const std::uint32_t end = be16(d, 14 + 2 * i);
        const std::uint32_t start = be16(d, 16 + seg_x2 + 2 * i);
        // The range offsets are the last of the four arrays, so when segment i has its entry
        // there, its end, start and delta are present too.
        if (!fits(d, 16 + 3 * static_cast<std::size_t>(seg_x2) + 2 * i, 2)) return;
        // The closing segment. Any lower code not taken by an earlier segment would stop here in
        // the lookup and find no glyph, so later segments have nothing to add.
        if (start == 0xFFFF && end == 0xFFFF) return;
        // After a segment 10..20, a segment 15..30 yields only 21..30, and a later 5..8 yields
        // nothing. passed starts at -1 so that code 0 can be included.
        const std::int64_t first = std::max<std::int64_t>(start, passed + 1);
        passed = std::max<std::int64_t>(passed, end);
        if (first > end) continue;
        if (!on_range(static_cast<std::uint32_t>(first), end,
                      [&](std::uint32_t code) { return format4_glyph(d, seg_x2, i, code, start); }))
          return;
      }
      return;
    }
    case 6: {
      const std::uint32_t first = be16(d, 6);
      // The count is cut to the glyph ids the data really holds, as entries beyond the end would
      // read as 0 anyway. The size test keeps the subtraction from wrapping on a subtable shorter
      // than its header.
      const std::uint32_t count = std::min<std::uint64_t>(be16(d, 8), d.size() < 10 ? 0 : (d.size() - 10) / 2);
      if (count == 0) return;
      on_range(first, first + count - 1, [&](std::uint32_t code) { return trimmed_array_glyph(d, 10, first, code); });
      return;
    }
    case 10: {
      const std::uint64_t first = be32(d, 12);
      const std::uint64_t count = std::min<std::uint64_t>(be32(d, 16), d.size() < 20 ? 0 : (d.size() - 20) / 2);
      if (count == 0 || first > kLastCodePoint) return;
      // The sum is done in 64 bits because first and count are both 32-bit fields of the table and
      // could overflow together.
      const std::uint64_t last = std::min<std::uint64_t>(first + count - 1, kLastCodePoint);
      on_range(static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last), [&](std::uint32_t code) {
        return trimmed_array_glyph(d, 20, static_cast<std::uint32_t>(first), code);
      });
      return;
    }
    case 12:
    case 13: {
      const std::uint32_t groups = be32(d, 12);
      for (std::uint64_t g = 0; g < groups; ++g) {
        const std::optional<CmapGroup> group = cmap_group(d, g);
        if (!group) return;
        // Reversed groups and groups wholly above U+10FFFF are skipped, not treated as the end, so
        // later groups still count. The check also upholds first <= last for the callback.
        if (group->start > group->end || group->start > kLastCodePoint) continue;
        if (!on_range(group->start, std::min(group->end, kLastCodePoint),
                      [&](std::uint32_t code) { return group_glyph(sub.format, *group, code); }))
          return;
      }
      return;
    }
    default:
      return;
  }
}

}  // namespace

// Adds up range lengths without looking at glyphs, so it is cheap but not exact: format 12 groups
// 10..20 and 15..30 count as 11 + 16 = 27, though they hold 21 different codes. Codes whose glyph
// is 0 may be included as well.
std::uint64_t count_cmap_codes(const CmapSubtable& sub) {
  std::uint64_t total = 0;
  walk_cmap_ranges(sub, [&](std::uint32_t first, std::uint32_t last, auto&&) {
    total += static_cast<std::uint64_t>(last) - first + 1;
    return true;
  });
  return total;
}

// Works through each range in runs that stay within one 64-bit word of the bit set. Steps count
// the codes covered, repeats included, so a table of heavily overlapping ranges still uses up
// max_steps. The visitor may be handed glyph 0 and ends the walk by answering false; the returned
// steps then include the whole run it stopped in.
std::uint64_t for_each_cmap_code(const CmapSubtable& sub, const CmapCodeVisitor& visit, std::uint64_t max_steps) {
  // One bit per code visited, grown to the highest code seen: overlapping
  // ranges visit a code once, the first range (the one the lookup takes) giving its glyph.
  std::vector<std::uint64_t> seen;
  std::uint64_t steps = 0;
  walk_cmap_ranges(sub, [&](std::uint32_t first, std::uint32_t last, auto&& glyph_of) {
    // Because the walk caps last at U+10FFFF, the set never grows beyond 17408 words, or 136 KiB.
    if (seen.size() <= (last >> 6)) seen.resize((last >> 6) + 1, 0);
    for (std::uint64_t c = first; c <= last;) {
      // This must come before n is computed: with no steps left n would be 0, c would not advance
      // and the loop would never end.
      if (steps == max_steps) return false;
      const std::uint64_t offset = c & 63;
      // The run ends at the word boundary, the end of the range or the step limit, whichever is
      // nearest. Range 60..130 is taken as 4, 64 and 3 codes.
      const std::uint64_t n = std::min({64 - offset, static_cast<std::uint64_t>(last) - c + 1, max_steps - steps});
      // A full word needs its own case, since shifting a 64-bit value by 64 is undefined.
      const std::uint64_t mask = (n == 64 ? ~0ull : (1ull << n) - 1) << offset;
      std::uint64_t& word = seen[c >> 6];
      // The new bits have to be taken before the mask is merged into the word; afterwards nothing
      // would look fresh.
      std::uint64_t fresh = ~word & mask;
      word |= mask;
      steps += n;
      // Clearing the lowest set bit each time visits the run's new codes in ascending order.
      for (; fresh != 0; fresh &= fresh - 1) {
        const auto code = static_cast<std::uint32_t>((c - offset) + static_cast<std::uint64_t>(std::countr_zero(fresh)));
        if (!visit(code, glyph_of(code))) return false;
      }
      c += n;
    }
    return true;
  });
  return steps;
}

// Runs over the accepted subtables in table order with one step budget for them all. Seen codes
// are tracked per subtable, so a code present in two different subtables reaches the visitor
// twice.
void for_each_program_cmap_code(const FontProgram& program, bool (*accept)(const CmapSubtable&),
                                const CmapCodeVisitor& visit) {
  std::vector<const std::uint8_t*> read;
  std::uint64_t steps = 0;
  bool stopped = false;
  // for_each_cmap_code returns only a step count, so this wrapper records whether the visitor
  // asked to stop; without it the next subtable would still be walked.
  const CmapCodeVisitor watch = [&](std::uint32_t code, std::uint16_t glyph) {
    stopped = !visit(code, glyph);
    return !stopped;
  };
  for (const CmapSubtable& sub : program.cmap_subtables()) {
    if (!accept(sub)) continue;
    // Several encoding records may point at the same subtable. Equal data pointers reveal that,
    // and the mappings are then read once. The accept test comes first, so a rejected record does
    // not hide an accepted one that shares its data.
    if (std::find(read.begin(), read.end(), sub.data.data()) != read.end()) continue;
    read.push_back(sub.data.data());
    steps += for_each_cmap_code(sub, watch, kMaxCmapStepsPerProgram - steps);
    if (stopped) return;
    if (steps >= kMaxCmapStepsPerProgram) {
      font_logger(kFontsLog)->debug("cmap walk stopped after {} codes: the subtables describe more than any font holds",
                                    steps);
      return;
    }
  }
}

// Stores, for each format 4 segment, the highest end code so far. That list never decreases, so it
// can be binary searched even if the table's own ends are out of order: ends 50, 30, 90 become 50,
// 50, 90, and code 40 finds segment 0 while code 60 finds segment 2, just as a scan from the front
// would.
void index_cmap_subtable(CmapSubtable& sub) {
  if (sub.format != 4) return;
  const auto d = sub.data;
  const std::uint32_t segments = be16(d, 6) / 2;
  auto ends = std::make_shared<std::vector<std::uint16_t>>();
  ends->reserve(segments);
  std::uint32_t most = 0;
  for (std::uint32_t i = 0; i < segments; ++i) {
    most = std::max(most, be16(d, 14 + 2 * static_cast<std::size_t>(i)));
    ends->push_back(static_cast<std::uint16_t>(most));
  }
  sub.running_ends = std::move(ends);
}

// Looks up one code; a missing mapping, an unsupported format and a mapping to glyph 0 all come
// back as nullopt.
std::optional<std::uint16_t> cmap_glyph(const CmapSubtable& sub, std::uint32_t code) {
  const auto d = sub.data;
  std::uint32_t g = 0;
  switch (sub.format) {
    case 0:
      if (code < 256 && fits(d, 6 + code, 1)) g = d[6 + code];
      break;
    case 2: {
      if (code > 0xFFFF || !fits(d, 6, 512)) return std::nullopt;
      // Codes up to 0xFF are one-byte codes and use the byte itself to pick the key; longer ones
      // split into a high and a low byte.
      const std::uint32_t hi = code > 0xFF ? code >> 8 : code, lo = code > 0xFF ? code & 0xFF : code;
      const std::uint32_t key = be16(d, 6 + 2 * hi) / 8;
      // Sub-header 0 is for one-byte codes only and the others for two-byte codes only, so a
      // mismatch means the code is not valid in this encoding.
      if ((key == 0) != (code <= 0xFF)) return std::nullopt;
      const std::size_t h = 6 + 512 + 8 * static_cast<std::size_t>(key);
      if (!fits(d, h, 8)) return std::nullopt;
      const std::uint32_t first = be16(d, h), count = be16(d, h + 2), delta = be16(d, h + 4),
                          range_offset = be16(d, h + 6);
      if (lo < first || lo >= first + count) return std::nullopt;
      const std::uint32_t v = be16(d, h + 6 + range_offset + 2 * static_cast<std::size_t>(lo - first));
      g = v == 0 ? 0 : (v + delta) & 0xFFFF;
      break;
    }
    case 4: {
      if (code > 0xFFFF) return std::nullopt;
      const std::uint32_t seg_x2 = be16(d, 6);
      // The index is used only when its size matches the segment count in the data; otherwise the
      // scan below gives the same answer in linear time.
      if (sub.running_ends && sub.running_ends->size() == seg_x2 / 2) {
        const std::vector<std::uint16_t>& ends = *sub.running_ends;
        const auto first = std::lower_bound(ends.begin(), ends.end(), code);
        if (first == ends.end()) break;
        const auto i = static_cast<std::uint32_t>(first - ends.begin());
        const std::uint32_t start = be16(d, 16 + seg_x2 + 2 * i);
        // The first segment ending at or after the code decides. If it starts later the code lies
        // in a gap, and later segments are not tried.
        if (start > code) return std::nullopt;
        g = format4_glyph(d, seg_x2, i, code, start);
        break;
      }
      for (std::uint32_t i = 0; i < seg_x2 / 2; ++i) {
        const std::uint32_t end = be16(d, 14 + 2 * i);
        if (end < code) continue;
        const std::uint32_t start = be16(d, 16 + seg_x2 + 2 * i);
        if (start > code) return std::nullopt;
        g = format4_glyph(d, seg_x2, i, code, start);
        break;
      }
      break;
    }
    case 6: {
      const std::uint32_t first = be16(d, 6), count = be16(d, 8);
      if (code >= first && code - first < count) g = trimmed_array_glyph(d, 10, first, code);
      break;
    }
    case 10: {
      const std::uint32_t first = be32(d, 12), count = be32(d, 16);
      if (code >= first && code - first < count) g = trimmed_array_glyph(d, 20, first, code);
      break;
    }
    case 12:
    case 13: {
      const std::uint32_t groups = be32(d, 12);
      // A linear scan in which the first group holding the code wins, even if groups are unsorted
      // or overlap. A group cut off by the end of the data ends the search.
      for (std::uint64_t k = 0; k < groups; ++k) {
        const std::optional<CmapGroup> group = cmap_group(d, k);
        if (!group) break;
        if (code < group->start || code > group->end) continue;
        g = group_glyph(sub.format, *group, code);
        break;
      }
      break;
    }
    default:
      return std::nullopt;
  }
  if (g == 0) return std::nullopt;
  return static_cast<std::uint16_t>(g);
}

// Owns one FreeType library and one face. The face must go before the library it came from, and
// since members are destroyed after the destructor body, the byte copy outlives FreeType's use of
// it.
struct FontProgram::Face {
  std::vector<std::uint8_t> bytes;  // FreeType reads the memory face in place: a copy, or none when read in place
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  ~Face() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
};

namespace {

// `in_place`: FreeType reads the caller's bytes, which outlive the face, instead of a copy.
std::shared_ptr<FontProgram::Face> open_face(std::span<const std::uint8_t> bytes, long face_index, bool in_place) {
  if (bytes.empty()) return nullptr;
  auto f = std::make_shared<FontProgram::Face>();
  if (!in_place) {
    f->bytes.assign(bytes.begin(), bytes.end());
    // From here on the span refers to the copy, so the face does not depend on the caller's
    // buffer.
    bytes = f->bytes;
  }
  if (FT_Init_FreeType(&f->library) != 0) {
    // Cleared so that the Face destructor does not release a library that was never set up; the
    // face pointer gets the same treatment below.
    f->library = nullptr;
    return nullptr;
  }
  if (FT_New_Memory_Face(f->library, bytes.data(), static_cast<FT_Long>(bytes.size()), face_index, &f->face) != 0) {
    f->face = nullptr;
    return nullptr;
  }
  return f;
}

// The first call passes no buffer and only asks for the length, the second fills the buffer. An
// absent table, an empty one and a failed load all give an empty vector.
std::vector<std::uint8_t> sfnt_table(FT_Face face, FT_ULong tag) {
  FT_ULong len = 0;
  if (FT_Load_Sfnt_Table(face, tag, 0, nullptr, &len) != 0 || len == 0) return {};
  std::vector<std::uint8_t> out(len);
  if (FT_Load_Sfnt_Table(face, tag, 0, out.data(), &len) != 0) return {};
  return out;
}

// The array of five holds four characters and the terminator, so short tags need their padding, as
// in "CFF ".
FT_ULong tag_of(const char (&t)[5]) {
  return FT_MAKE_TAG(static_cast<unsigned char>(t[0]), static_cast<unsigned char>(t[1]),
                     static_cast<unsigned char>(t[2]), static_cast<unsigned char>(t[3]));
}

// Returns names indexed by glyph, with an empty string for a glyph that has none. Version 1.0 uses
// the standard Macintosh order directly, version 2.0 has an index per glyph, and other versions
// give no names.
std::vector<std::string> read_post_names(std::span<const std::uint8_t> post, std::uint32_t glyph_count) {
  std::vector<std::string> names;
  const std::uint32_t version = be32(post, 0);
  const auto& standard = standard_macintosh_glyph_names();
  if (version == 0x00010000) {
    for (std::uint32_t g = 0; g < std::min<std::uint32_t>(glyph_count, 258); ++g) names.emplace_back(standard[g]);
    return names;
  }
  if (version != 0x00020000 || post.size() < 34) return names;
  const std::uint32_t count = be16(post, 32);
  const std::size_t index_end = 34 + 2 * static_cast<std::size_t>(count);
  if (post.size() < index_end) return names;
  std::vector<std::string_view> strings;
  for (std::size_t p = index_end; p < post.size();) {
    const std::size_t len = post[p];
    // Each string is a length byte followed by its characters. One that runs past the end stops
    // the reading, and the names before it are kept.
    if (p + 1 + len > post.size()) break;
    strings.emplace_back(reinterpret_cast<const char*>(post.data() + p + 1), len);
    p += 1 + len;
  }
  names.resize(count);
  for (std::uint32_t g = 0; g < count; ++g) {
    const std::uint32_t idx = be16(post, 34 + 2 * static_cast<std::size_t>(g));
    // Indexes below 258 pick a standard name and the rest count into the table's own strings, so
    // 260 is the third one. An index with no string leaves the name empty.
    if (idx < 258) names[g] = standard[idx];
    else if (idx - 258 < strings.size()) names[g] = strings[idx - 258];
  }
  return names;
}

}  // namespace

std::optional<FontProgram> FontProgram::parse(std::span<const std::uint8_t> bytes, long face_index) {
  return parse_face(bytes, face_index, false);
}

std::optional<FontProgram> FontProgram::parse_in_place(std::span<const std::uint8_t> bytes, long face_index) {
  return parse_face(bytes, face_index, true);
}

std::optional<FontProgram> FontProgram::parse_face(std::span<const std::uint8_t> bytes, long face_index, bool in_place) {
  auto f = open_face(bytes, face_index, in_place);
  if (!f || !FT_IS_SFNT(f->face)) return std::nullopt;
  FontProgram p;
  // The face has to be in place before the steps below, because glyph_count and has_table read it.
  p.face_ = std::move(f);
  FT_Face face = p.face_->face;
  // Every subtable's data span points into this buffer. Holding it by shared_ptr keeps its address
  // fixed when the program object is moved.
  p.cmap_bytes_ = std::make_shared<std::vector<std::uint8_t>>(sfnt_table(face, tag_of("cmap")));
  const std::span<const std::uint8_t> cmap(*p.cmap_bytes_);
  p.has_cmap_ = !cmap.empty();
  const std::uint32_t records = be16(cmap, 2);
  for (std::uint32_t i = 0; i < records && fits(cmap, 4 + 8 * static_cast<std::size_t>(i), 8); ++i) {
    const std::size_t at = 4 + 8 * static_cast<std::size_t>(i);
    const std::uint32_t offset = be32(cmap, at + 4);
    if (!fits(cmap, offset, 2)) continue;
    CmapSubtable sub;
    sub.platform = static_cast<std::uint16_t>(be16(cmap, at));
    sub.encoding = static_cast<std::uint16_t>(be16(cmap, at + 2));
    sub.format = static_cast<std::uint16_t>(be16(cmap, offset));
    // The span runs to the end of the whole cmap table, not to the end of the subtable, so bounds
    // checks on it are checks against the table.
    sub.data = cmap.subspan(offset);
    index_cmap_subtable(sub);
    p.subtables_.push_back(sub);
  }
  p.post_names_ = read_post_names(sfnt_table(face, tag_of("post")), p.glyph_count());
  p.sfnt_without_cff_ = !p.has_table("CFF ");
  return p;
}

// Opens the first face just long enough to copy out the requested tables. The result has one entry
// per tag in the order given, empty for a table that is absent, and is nullopt when the bytes do
// not open as an sfnt font.
std::optional<std::vector<std::vector<std::uint8_t>>> sfnt_tables(std::span<const std::uint8_t> bytes,
                                                                  std::initializer_list<std::string_view> tags) {
  if (bytes.empty()) return std::nullopt;
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return std::nullopt;
  std::optional<std::vector<std::vector<std::uint8_t>>> out;
  FT_Face face = nullptr;
  if (FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face) == 0) {
    if (FT_IS_SFNT(face)) {
      out.emplace();
      for (std::string_view tag : tags) {
        // Tags shorter than four characters are padded with spaces, so "CFF" and "CFF " ask for
        // the same table.
        const auto c = [&](std::size_t i) { return i < tag.size() ? static_cast<unsigned char>(tag[i]) : ' '; };
        out->push_back(sfnt_table(face, FT_MAKE_TAG(c(0), c(1), c(2), c(3))));
      }
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
  return out;
}

std::optional<FontProgram> FontProgram::parse_bare_cff(std::span<const std::uint8_t> bytes) {
  return parse_bare_cff_face(bytes, false);
}

std::optional<FontProgram> FontProgram::parse_bare_cff_in_place(std::span<const std::uint8_t> bytes) {
  return parse_bare_cff_face(bytes, true);
}

// Accepts only CFF data without an sfnt wrapper and reads no cmap or post table, so names come
// from the CFF data itself.
std::optional<FontProgram> FontProgram::parse_bare_cff_face(std::span<const std::uint8_t> bytes, bool in_place) {
  auto f = open_face(bytes, 0, in_place);
  if (!f || FT_IS_SFNT(f->face)) return std::nullopt;
  const char* format = FT_Get_Font_Format(f->face);
  if (!format || std::strcmp(format, "CFF") != 0) return std::nullopt;
  FontProgram p;
  p.face_ = std::move(f);
  return p;
}

bool FontProgram::is_sfnt() const { return FT_IS_SFNT(face_->face); }

std::uint32_t FontProgram::glyph_count() const {
  // The clamp keeps valid glyph ids within 0..0xFFFE, so loops up to this count can cast to 16
  // bits without loss.
  return static_cast<std::uint32_t>(std::clamp<FT_Long>(face_->face->num_glyphs, 0, 0xFFFF));
}

bool FontProgram::has_table(const char (&tag)[5]) const {
  if (!is_sfnt()) return false;
  FT_ULong len = 0;
  return FT_Load_Sfnt_Table(face_->face, tag_of(tag), 0, nullptr, &len) == 0 && len > 0;
}

bool FontProgram::has_outline_tables() const {
  return !is_sfnt() || has_table("glyf") || has_table("CFF ") || has_table("CFF2");
}

std::optional<std::string> FontProgram::post_glyph_name(std::uint16_t glyph) const {
  if (glyph < post_names_.size() && !post_names_[glyph].empty()) return post_names_[glyph];
  return std::nullopt;
}

std::optional<std::string> FontProgram::cff_glyph_name(std::uint16_t glyph) const {
  if (sfnt_without_cff_) return std::nullopt;
  const char* format = FT_Get_Font_Format(face_->face);
  if (!format || std::strcmp(format, "CFF") != 0 || !FT_HAS_GLYPH_NAMES(face_->face)) return std::nullopt;
  if (glyph >= glyph_count()) return std::nullopt;
  char buf[256] = {};
  if (FT_Get_Glyph_Name(face_->face, glyph, buf, sizeof buf) != 0 || buf[0] == 0) return std::nullopt;
  return std::string(buf);
}

std::optional<std::string> FontProgram::glyph_name(std::uint16_t glyph) const {
  if (auto n = post_glyph_name(glyph)) return n;
  return cff_glyph_name(glyph);
}

// Loading replaces whatever glyph the face's single slot held, so this const method still changes
// shared FreeType state. Without scaling no size needs to be set first. A blank glyph such as a
// space loads fine but has no points, and answers false.
bool FontProgram::glyph_has_outline(std::uint16_t glyph) const {
  if (glyph >= glyph_count()) return false;
  if (FT_Load_Glyph(face_->face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0) return false;
  const FT_GlyphSlot slot = face_->face->glyph;
  return slot->format == FT_GLYPH_FORMAT_OUTLINE && slot->outline.n_points > 0;
}

bool FontProgram::any_glyph_has_outline() const {
  for (std::uint32_t g = 0; g < glyph_count(); ++g) {
    if (glyph_has_outline(static_cast<std::uint16_t>(g))) return true;
  }
  return false;
}

// Besides the font's own flag, glyph 0 must actually yield a CID, so a true answer means the
// mapping works and not just that it is declared.
bool FontProgram::cff_is_cid_keyed() const {
  FT_Bool keyed = 0;
  if (FT_Get_CID_Is_Internally_CID_Keyed(face_->face, &keyed) != 0 || !keyed) return false;
  FT_UInt cid = 0;
  return FT_Get_CID_From_Glyph_Index(face_->face, 0, &cid) == 0;
}

std::optional<std::uint16_t> FontProgram::glyph_cid(std::uint16_t glyph) const {
  FT_Bool keyed = 0;
  if (FT_Get_CID_Is_Internally_CID_Keyed(face_->face, &keyed) != 0 || !keyed) return std::nullopt;
  FT_UInt cid = 0;
  if (FT_Get_CID_From_Glyph_Index(face_->face, glyph, &cid) != 0 || cid > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(cid);
}

// Searches in the same order as glyph_name, post names before CFF names, and the lowest matching
// glyph wins. Both searches are linear, and the CFF one builds a string per glyph, so repeated
// lookups are costly.
std::optional<std::uint16_t> FontProgram::glyph_for_name(std::string_view name) const {
  for (std::size_t g = 0; g < post_names_.size() && g <= 0xFFFF; ++g)
    if (!post_names_[g].empty() && post_names_[g] == name) return static_cast<std::uint16_t>(g);
  if (!FT_HAS_GLYPH_NAMES(face_->face) || sfnt_without_cff_) return std::nullopt;
  for (std::uint32_t g = 0; g < glyph_count() && g <= 0xFFFF; ++g)
    if (auto n = cff_glyph_name(static_cast<std::uint16_t>(g)); n && *n == name) return static_cast<std::uint16_t>(g);
  return std::nullopt;
}

std::optional<std::uint16_t> FontProgram::advance_width(std::uint16_t glyph) const {
  if (glyph >= glyph_count()) return std::nullopt;
  FT_Fixed advance = 0;
  // Without scaling the advance comes back in font units, not in 16.16 pixels, so it can be
  // range-checked and narrowed directly.
  if (FT_Get_Advance(face_->face, glyph, FT_LOAD_NO_SCALE, &advance) != 0) return std::nullopt;
  if (advance < 0 || advance > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(advance);
}

std::vector<std::uint8_t> FontProgram::table(const char (&tag)[5]) const { return sfnt_table(face_->face, tag_of(tag)); }

}  // namespace pdf_kestrel
