#pragma once
// An embedded font program opened for the code-map builders: FreeType gives
// the glyph count, outlines and CFF names; the cmap and post tables are read
// with our own readers so that every code a subtable covers is visited.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pdf_kestrel {

struct CmapSubtable {
  std::uint16_t platform = 0;
  std::uint16_t encoding = 0;
  std::uint16_t format = 0;
  std::span<const std::uint8_t> data;  // from the subtable's format field; a view into the program
  // Format 4, when indexed: the largest segment end up to each segment, in segment order. The
  // first segment whose end reaches a code is the first whose running largest end does, and
  // those only grow, so a lookup halves them instead of reading every segment before its own.
  std::shared_ptr<const std::vector<std::uint16_t>> running_ends;
};

// Gives a format 4 subtable its running ends (the lookup answers as it does without them);
// other formats are left as they are.
void index_cmap_subtable(CmapSubtable& sub);

// Platform 0, (3,1) and (3,10) of format 12 or 13.
bool is_unicode_subtable(const CmapSubtable& sub);
// (3,0) as well: the Windows Symbol subtable.
bool is_unicode_or_symbol_subtable(const CmapSubtable& sub);

// The glyph the subtable gives the code; nothing for an unmapped code or glyph 0.
std::optional<std::uint16_t> cmap_glyph(const CmapSubtable& sub, std::uint32_t code);

// The code ranges of a subtable are read from the font and may describe
// billions of codes or repeat each other; every walk clamps them to U+10FFFF.
// Steps of the walks of one program together, beyond which they stop: no real
// font comes near it, and a hostile one cannot make a walk run without end.
inline constexpr std::uint64_t kMaxCmapStepsPerProgram = 16ull * 0x110000;

// The sum of the sizes of the subtable's code ranges, without visiting them.
std::uint64_t count_cmap_codes(const CmapSubtable& sub);

// Every code the subtable covers, once, in the table's order, with the glyph
// `cmap_glyph` gives it (0 when unmapped); formats 8 and 14 cover nothing. A
// code of a range is a step whether or not an earlier range visited it. Stops
// when `visit` answers false or after `max_steps` steps; answers the steps taken.
using CmapCodeVisitor = std::function<bool(std::uint32_t code, std::uint16_t glyph)>;
std::uint64_t for_each_cmap_code(const CmapSubtable& sub, const CmapCodeVisitor& visit,
                                 std::uint64_t max_steps = kMaxCmapStepsPerProgram);

class FontProgram;
// The codes of the program's subtables that `accept` takes, in the program's
// order; a subtable that several encoding records point at is read once, and
// the walk stops, with a debug line, after kMaxCmapStepsPerProgram steps.
void for_each_program_cmap_code(const FontProgram& program, bool (*accept)(const CmapSubtable&),
                                const CmapCodeVisitor& visit);

// Face 0's raw tables, in the order of `tags` (four characters each; empty when absent), when
// FreeType opens the bytes as an SFNT face, as `FontProgram::parse` would; nothing otherwise.
// Reads the bytes in place and builds no cmap or glyph names, for callers that need a few tables.
std::optional<std::vector<std::vector<std::uint8_t>>> sfnt_tables(std::span<const std::uint8_t> bytes,
                                                                  std::initializer_list<std::string_view> tags);

class FontProgram {
 public:
  // TrueType or OpenType (FreeType opens the face as an SFNT face); `face_index` picks a collection's face.
  static std::optional<FontProgram> parse(std::span<const std::uint8_t> bytes, long face_index = 0);
  // A bare CFF table (FreeType opens it as a non-SFNT CFF face).
  static std::optional<FontProgram> parse_bare_cff(std::span<const std::uint8_t> bytes);
  // The same reading the bytes where they are, for a program used while its bytes live: the bytes
  // must outlive the program and its copies. A large program is then not copied into fresh memory.
  static std::optional<FontProgram> parse_in_place(std::span<const std::uint8_t> bytes, long face_index = 0);
  static std::optional<FontProgram> parse_bare_cff_in_place(std::span<const std::uint8_t> bytes);

  bool is_sfnt() const;
  std::uint32_t glyph_count() const;
  bool has_table(const char (&tag)[5]) const;
  bool has_cmap() const { return has_cmap_; }
  // glyf, CFF or CFF2; a bare CFF table always has outlines.
  bool has_outline_tables() const;
  const std::vector<CmapSubtable>& cmap_subtables() const { return subtables_; }

  std::optional<std::string> post_glyph_name(std::uint16_t glyph) const;
  std::optional<std::string> cff_glyph_name(std::uint16_t glyph) const;
  // The post name when the post table names the glyph, else the CFF name.
  std::optional<std::string> glyph_name(std::uint16_t glyph) const;

  // Whether the glyph loads with at least one outline point (a bounding box).
  bool glyph_has_outline(std::uint16_t glyph) const;
  // Some glyph below the glyph count has an outline; stops at the first.
  bool any_glyph_has_outline() const;

  // Whether the CFF table is CID-keyed and its charset gives glyph 0 a CID.
  bool cff_is_cid_keyed() const;

  // The CID of a glyph of a CID-keyed CFF table.
  std::optional<std::uint16_t> glyph_cid(std::uint16_t glyph) const;
  // The first glyph the post names, else the CFF charset names, so; nothing for a CID-keyed table.
  std::optional<std::uint16_t> glyph_for_name(std::string_view name) const;
  // The unscaled advance width from the metrics table; nothing when FreeType has none.
  std::optional<std::uint16_t> advance_width(std::uint16_t glyph) const;
  // A raw SFNT table ("OS/2", "head", "post"); empty when absent.
  std::vector<std::uint8_t> table(const char (&tag)[5]) const;

  struct Face;

 private:
  FontProgram() = default;
  static std::optional<FontProgram> parse_face(std::span<const std::uint8_t> bytes, long face_index, bool in_place);
  static std::optional<FontProgram> parse_bare_cff_face(std::span<const std::uint8_t> bytes, bool in_place);
  std::shared_ptr<Face> face_;
  std::shared_ptr<std::vector<std::uint8_t>> cmap_bytes_;
  std::vector<CmapSubtable> subtables_;
  std::vector<std::string> post_names_;  // by glyph; empty strings are unnamed
  bool has_cmap_ = false;
  // An SFNT face without a CFF table names no glyph through CFF: read once, not per glyph name.
  bool sfnt_without_cff_ = false;
};

}  // namespace pdf_kestrel
