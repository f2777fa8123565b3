/*
 * Assembles small font programs in memory, most significant byte first, so that a test decides
 * exactly what a font says about its glyphs. The TrueType path collects finished tables in a map
 * by tag, lets raw tables overwrite built ones, and only then writes the directory, which needs
 * the final count and sizes. The CFF path measures its parts before it writes the Top DICT, since
 * that DICT holds absolute offsets to parts that follow it. Both paths add up offsets ahead of the
 * bytes they describe, so a change to a layout must also reach the sums.
 */
#include "fonts/truetype_builder_for_tests.h"

#include <algorithm>

namespace pdf_kestrel::testing_fonts {

namespace {

// Appends numbers in the big-endian order of font files. Wider values are split into bytes by
// shifting, and a negative value must be cast to its unsigned width first, as the callers do.
struct Writer {
  std::vector<std::uint8_t> b;
  void u8(unsigned v) { b.push_back(static_cast<std::uint8_t>(v)); }
  void u16(unsigned v) {
    u8(v >> 8);
    u8(v & 0xFF);
  }
  void u32(std::uint32_t v) {
    u16(v >> 16);
    u16(v & 0xFFFF);
  }
  void zeros(std::size_t n) { b.insert(b.end(), n, 0); }
  // Pads relative to the start of this buffer, so the result is aligned in the font only if the
  // buffer itself lands on a multiple of four.
  void pad4() {
    while (b.size() % 4) u8(0);
  }
};

// The binary-search header fields: largest power of two not above n, and its log2.
std::pair<unsigned, unsigned> search_power(unsigned n) {
  // For n = 7 this gives 4 and 2; for n = 0 it gives 1 and 0.
  unsigned sr = 1, es = 0;
  while (sr * 2 <= n) {
    sr *= 2;
    ++es;
  }
  return {sr, es};
}

// The map's ascending keys supply the segment order that a format 4 search relies on. For {0x41:
// 2} the segments are 0x41 and 0xFFFF, and the first delta is 2 - 0x41 = 0xFFC1, which added to
// 0x41 wraps modulo 65536 back to glyph 2.
std::vector<std::uint8_t> format4_subtable(const std::map<std::uint16_t, std::uint16_t>& m) {
  // One segment per code plus the final 0xFFFF segment; idDelta maps the code to its glyph.
  std::vector<std::pair<std::uint16_t, std::uint16_t>> segs(m.begin(), m.end());
  segs.emplace_back(0xFFFF, 0);
  const unsigned n = static_cast<unsigned>(segs.size());
  Writer w;
  w.u16(4);
  // Seven 16-bit header fields and one padding field make 16 bytes, and four 16-bit arrays add 8
  // per segment. The length field is itself 16 bits wide, so it holds at most 8189 segments.
  w.u16(16 + 8 * n);
  w.u16(0);
  w.u16(2 * n);
  const auto [sr, es] = search_power(n);
  w.u16(2 * sr);
  w.u16(es);
  w.u16(2 * n - 2 * sr);
  // End codes come first, then the padding field, then start codes; they are equal because a
  // segment spans one code.
  for (auto& s : segs) w.u16(s.first);
  w.u16(0);
  for (auto& s : segs) w.u16(s.first);
  // Delta 1 sends 0xFFFF to glyph 0, as 0xFFFF + 1 wraps to 0.
  for (auto& s : segs) w.u16(s.first == 0xFFFF ? 1 : static_cast<std::uint16_t>(s.second - s.first));
  // A zero range offset tells the reader to use the delta instead of a glyph array.
  for (std::size_t i = 0; i < segs.size(); ++i) w.u16(0);
  return w.b;
}

std::vector<std::uint8_t> cmap_table(const std::vector<TestCmapSubtable>& subs) {
  Writer w;
  w.u16(0);
  w.u16(static_cast<unsigned>(subs.size()));
  std::vector<std::vector<std::uint8_t>> bodies;
  for (const auto& s : subs) bodies.push_back(format4_subtable(s.codes));
  // Subtable offsets count from the start of the cmap table: 4 header bytes plus 8 per record, so
  // with two subtables the first body begins at 20.
  std::uint32_t offset = 4 + 8 * static_cast<std::uint32_t>(subs.size());
  for (std::size_t i = 0; i < subs.size(); ++i) {
    w.u16(subs[i].platform);
    w.u16(subs[i].encoding);
    w.u32(offset);
    offset += static_cast<std::uint32_t>(bodies[i].size());
  }
  for (const auto& b : bodies) w.b.insert(w.b.end(), b.begin(), b.end());
  return w.b;
}

}  // namespace

std::vector<std::uint8_t> build_truetype(const TestFont& font) {
  const unsigned n = static_cast<unsigned>(font.glyphs.size());
  // Ordered by tag, which gives the table directory the ascending order its binary search expects.
  std::map<std::string, std::vector<std::uint8_t>> tables;

  Writer glyf, loca;
  for (const auto& g : font.glyphs) {
    // The offset is recorded before the outline is written. A glyph without an outline adds no
    // bytes, so the next entry repeats its offset, and equal neighbours mean an empty glyph.
    loca.u32(static_cast<std::uint32_t>(glyf.b.size()));
    if (!g.outline) continue;
    glyf.u16(1);  // one contour
    glyf.u16(0);
    glyf.u16(0);
    glyf.u16(100);
    glyf.u16(100);
    glyf.u16(2);  // end point of the contour
    glyf.u16(0);  // no instructions
    for (int i = 0; i < 3; ++i) glyf.u8(0x01);  // on curve, 16-bit deltas
    // Coordinates are deltas from the previous point: together with the y deltas they trace (0,0),
    // (100,0) and (0,100).
    for (int x : {0, 100, -100}) glyf.u16(static_cast<std::uint16_t>(x));
    for (int y : {0, 0, 100}) glyf.u16(static_cast<std::uint16_t>(y));
    // An outline takes 29 bytes and is padded to 32, which keeps the next glyph's offset aligned.
    glyf.pad4();
  }
  // One entry beyond the last glyph, because a glyph's length is the difference between two
  // neighbouring offsets.
  loca.u32(static_cast<std::uint32_t>(glyf.b.size()));
  tables["glyf"] = glyf.b;
  tables["loca"] = loca.b;

  Writer head;
  head.u32(0x00010000);
  head.u32(0x00010000);
  head.u32(0);
  head.u32(0x5F0F3CF5);
  head.u16(0);
  head.u16(1000);
  head.zeros(16);
  head.u16(0);
  head.u16(0);
  head.u16(100);
  head.u16(100);
  head.u16(0);
  head.u16(8);
  head.u16(2);
  head.u16(1);  // long loca offsets
  head.u16(0);
  tables["head"] = head.b;

  std::uint16_t max_adv = 0;
  for (const auto& g : font.glyphs) max_adv = std::max(max_adv, g.advance);
  Writer hhea;
  hhea.u32(0x00010000);
  hhea.u16(800);
  hhea.u16(static_cast<std::uint16_t>(-200));
  hhea.u16(0);
  hhea.u16(max_adv);
  hhea.zeros(2 * 3);
  hhea.u16(1);
  hhea.u16(0);
  hhea.u16(0);
  hhea.zeros(2 * 4);
  hhea.u16(0);
  // The metric count equals the glyph count, so hmtx must hold a full advance and bearing pair for
  // each glyph.
  hhea.u16(n);
  tables["hhea"] = hhea.b;

  Writer hmtx;
  for (const auto& g : font.glyphs) {
    hmtx.u16(g.advance);
    hmtx.u16(0);
  }
  tables["hmtx"] = hmtx.b;

  Writer maxp;
  maxp.u32(0x00010000);
  maxp.u16(n);
  maxp.u16(3);
  maxp.u16(1);
  maxp.zeros(2 * 2);
  maxp.u16(2);
  maxp.zeros(2 * 8);
  tables["maxp"] = maxp.b;

  Writer post;
  const bool named = !font.glyph_names.empty();
  // Names take precedence over the single index when both are set; with neither, version 3.0 says
  // that the font carries no glyph names.
  post.u32(font.post_v2_index || named ? 0x00020000 : 0x00030000);
  post.zeros(28);
  if (named) {
    post.u16(n);
    // Indices below 258 mean the standard Macintosh names, so custom strings start there. Names
    // {"", "A", "B"} give indices 0, 258, 259; glyphs without a name share index 0.
    unsigned next = 258;
    for (unsigned i = 0; i < n; ++i) post.u16(i < font.glyph_names.size() && !font.glyph_names[i].empty() ? next++ : 0);
    // Strings must follow in the order the indices were handed out and skip the same empty names,
    // or later glyphs would get the wrong name. The length prefix is one byte, which limits a name
    // to 255 bytes.
    for (unsigned i = 0; i < n && i < font.glyph_names.size(); ++i) {
      if (font.glyph_names[i].empty()) continue;
      post.u8(static_cast<unsigned>(font.glyph_names[i].size()));
      for (char c : font.glyph_names[i]) post.u8(static_cast<unsigned char>(c));
    }
  } else if (font.post_v2_index) {
    post.u16(n);
    for (unsigned i = 0; i < n; ++i) post.u16(*font.post_v2_index);
  }
  tables["post"] = post.b;

  std::vector<TestCmapSubtable> subs;
  if (font.cmap) subs.push_back({3, 1, *font.cmap});
  subs.insert(subs.end(), font.subtables.begin(), font.subtables.end());
  if (!subs.empty()) tables["cmap"] = cmap_table(subs);
  // Done after the built tables so that a raw one wins, and before the count is taken so that new
  // tags get a directory entry.
  for (const auto& [tag, data] : font.raw_tables) tables[tag] = data;

  Writer out;
  const unsigned count = static_cast<unsigned>(tables.size());
  out.u32(0x00010000);
  out.u16(count);
  const auto [sr, es] = search_power(count);
  out.u16(16 * sr);
  out.u16(es);
  out.u16(16 * count - 16 * sr);
  // Table data begins after the 12-byte header and 16 bytes per entry; seven tables start at 124.
  std::uint32_t offset = 12 + 16 * count;
  std::vector<std::uint32_t> offsets;
  for (const auto& [tag, data] : tables) {
    // Tags must be four characters long, or the 16-byte entries would shift.
    for (char c : tag) out.u8(static_cast<unsigned char>(c));
    out.u32(0);
    out.u32(offset);
    out.u32(static_cast<std::uint32_t>(data.size()));
    // The entry states the unpadded length, while the offset advances by the rounded one to match
    // the padding below: 29 bytes advance it by 32.
    offset += static_cast<std::uint32_t>((data.size() + 3) / 4 * 4);
  }
  for (const auto& [tag, data] : tables) {
    out.b.insert(out.b.end(), data.begin(), data.end());
    out.pad4();
  }
  return out.b;
}

namespace {

// A CFF INDEX with one-byte offsets (the test data stays under 255 bytes per index).
std::vector<std::uint8_t> cff_index(const std::vector<std::vector<std::uint8_t>>& items) {
  std::vector<std::uint8_t> out = {static_cast<std::uint8_t>(items.size() >> 8), static_cast<std::uint8_t>(items.size())};
  // An empty INDEX is its two-byte count alone, without offset size or offsets.
  if (items.empty()) return out;
  out.push_back(1);
  // Offsets start at 1 and there is one more than there are items; items of 2 and 3 bytes give 1,
  // 3, 6.
  unsigned offset = 1;
  out.push_back(static_cast<std::uint8_t>(offset));
  for (const auto& item : items) {
    offset += static_cast<unsigned>(item.size());
    out.push_back(static_cast<std::uint8_t>(offset));
  }
  for (const auto& item : items) out.insert(out.end(), item.begin(), item.end());
  return out;
}

// A DICT operand as a five-byte integer, so that offsets can be patched in at a fixed size.
void cff_int(std::vector<std::uint8_t>& out, std::int32_t v) {
  out.push_back(29);
  for (int k = 3; k >= 0; --k) out.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * k)));
}

std::vector<std::uint8_t> bytes_of_text(const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); }

}  // namespace

std::vector<std::uint8_t> build_bare_cff(const std::string& font_name, const std::vector<std::string>& glyph_names) {
  const std::vector<std::uint8_t> header = {1, 0, 4, 1};
  const auto names = cff_index({bytes_of_text(font_name)});
  std::vector<std::vector<std::uint8_t>> strings;
  for (const auto& g : glyph_names) strings.push_back(bytes_of_text(g));
  const auto string_index = cff_index(strings);
  const auto global_subrs = cff_index({});
  std::vector<std::uint8_t> charset = {0};
  for (std::size_t i = 0; i < glyph_names.size(); ++i) {
    // CFF reserves string ids 0 to 390 for its standard strings, so the first entry of the String
    // INDEX is 391.
    const auto sid = static_cast<std::uint16_t>(391 + i);
    charset.push_back(static_cast<std::uint8_t>(sid >> 8));
    charset.push_back(static_cast<std::uint8_t>(sid));
  }
  // One more charstring than names, since glyph 0 is .notdef and has no charset entry.
  const auto charstrings = cff_index(std::vector<std::vector<std::uint8_t>>(glyph_names.size() + 1, {0x8B, 0x0E}));
  const std::vector<std::uint8_t> private_dict = {0x8B, 0x14};  // defaultWidthX 0
  // Top DICT: charset (15), CharStrings (17), Private (18) with fixed-size operands.
  const std::size_t top_size = 5 + 1 + 5 + 1 + 5 + 5 + 1;
  // Count, offset size and two offsets take 5 bytes, so the 23-byte DICT makes an INDEX of 28.
  const std::size_t top_index_size = 2 + 1 + 2 + top_size;
  // Offsets count from the start of the program and must follow the order of the parts joined
  // below.
  const std::size_t charset_at = header.size() + names.size() + top_index_size + string_index.size() + global_subrs.size();
  const std::size_t charstrings_at = charset_at + charset.size();
  const std::size_t private_at = charstrings_at + charstrings.size();
  std::vector<std::uint8_t> top;
  cff_int(top, static_cast<std::int32_t>(charset_at));
  top.push_back(15);
  cff_int(top, static_cast<std::int32_t>(charstrings_at));
  top.push_back(17);
  // Private takes two operands, size first and then offset.
  cff_int(top, static_cast<std::int32_t>(private_dict.size()));
  cff_int(top, static_cast<std::int32_t>(private_at));
  top.push_back(18);
  const auto top_index = cff_index({top});
  std::vector<std::uint8_t> out = header;
  const std::vector<std::uint8_t>* parts[] = {&names,   &top_index,   &string_index, &global_subrs,
                                              &charset, &charstrings, &private_dict};
  for (const auto* part : parts) out.insert(out.end(), part->begin(), part->end());
  return out;
}

}  // namespace pdf_kestrel::testing_fonts
