#pragma once
// The middle steps of turning a parsed ToUnicode map into a font's code maps:
// the character-collection map of a composite font (encoding CMap, then the
// collection's CID-to-Unicode map), and the filling of codes that a map gives
// only control characters, from the font's other maps and its blank glyphs.

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <unordered_map>
#include <vector>

#include "fonts/cid_cmap.h"
#include "fonts/code_map.h"
#include "fonts/embedded_programs.h"
#include "fonts/font_tables.h"
#include "fonts/font_program.h"
#include "pdf_kestrel/reader/document.h"

namespace pdf_kestrel {

struct CodeMapOptions {
  // The fallback map may take the repaired map's place when it has more entries.
  bool promote_fallback = false;
  // Control codes may be filled from the fallback map and the program's blank glyphs.
  bool fill_from_font = false;
  // When the fallback map may be the third reading: 0 always, 1 for parsed maps of under 10 entries, 2 never.
  std::uint8_t fallback_mode = 0;
};

// Ranges plus single codes, a range counting once.
std::size_t code_map_entry_count(const ToUnicodeMap& map);

// What one font's repair loads at most once, on first need. With `styles`, a program it
// loads gives its style facts there too, so that the style read does not inflate it again.
class FontRepairContext {
 public:
  FontRepairContext(Object font, const Document& document, CodeMapOptions options, std::size_t parsed_entries,
                    ProgramStyles* styles = nullptr);

  const Object& font() const { return font_; }
  const Document& document() const { return document_; }
  const CodeMapOptions& options() const { return options_; }
  std::size_t parsed_entries() const { return parsed_entries_; }

  // Without a size limit; a missing program stays missing.
  const std::optional<Bytes>& program_bytes();
  // Under the agreement cap; a program that does not load stays unloaded for program_bytes().
  const std::optional<Bytes>& program_bytes_for_agreement();
  const std::optional<ToUnicodeMap>& fallback_map();

  bool fallback_consulted = false;

 private:
  Object font_;
  const Document& document_;
  CodeMapOptions options_;
  std::size_t parsed_entries_ = 0;
  ProgramStyles* styles_ = nullptr;
  std::optional<std::optional<Bytes>> program_;
  std::optional<std::optional<ToUnicodeMap>> fallback_;
};

// `collections`, when given, shares the parsed collection maps between calls.
SharedCodeMap compose_collection_code_map(const Object& font, const Document& document,
                                          CollectionMaps* collections = nullptr);
// The collection map, else (as the fallback mode allows) a copy of the fallback map.
SharedCodeMap tertiary_candidate(SharedCodeMap collection, FontRepairContext& context);
void fill_control_codes(ToUnicodeMap& map, FontRepairContext& context, const ToUnicodeMap* candidate);

struct CidWidth {
  enum class Kind : std::uint8_t { NotCovered, CoveredWithoutNumber, Covered };
  Kind kind = Kind::NotCovered;
  double width = 0;
  bool covered() const { return kind != Kind::NotCovered; }
};
CidWidth cid_width_from_w(const Object& cid_font, const Document& document, std::uint16_t cid);

// The glyph of the code has no outline but a positive width; codes whose glyph
// lies below the glyph count add one to `tally`.
struct BlankGlyphSource {
  const FontProgram* program = nullptr;
  const std::unordered_map<std::uint16_t, std::uint16_t>* cid_glyphs = nullptr;
  const std::vector<std::uint16_t>* cid_to_gid = nullptr;
};
bool is_blank_spacing_glyph(std::uint16_t code, const BlankGlyphSource& source, std::uint32_t& tally,
                            const Object& descendant, const Document& document);

// The codes of the list below 256 that the byte set holds, inserted into `target`.
void codes_in_differences_set(std::span<const std::uint16_t> codes, const std::set<std::uint8_t>& named,
                              std::set<std::uint16_t>& target);

}  // namespace pdf_kestrel
