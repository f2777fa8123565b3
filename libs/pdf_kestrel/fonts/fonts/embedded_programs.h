#pragma once
// What the width, encoding and style code reads from a font's embedded
// program: texts of numeric /Differences glyph names, the blank glyphs of
// symbolic TrueType fonts, and the object that holds a font's program. A
// document's FontProgramCache keeps every result by program object, so a
// program is read for each purpose once per document.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "fonts/font_program.h"
#include "fonts/truetype_maps.h"
#include "pdf_kestrel/reader/document.h"

namespace pdf_kestrel {

struct FontStyleWord {
  std::optional<std::uint16_t> weight;
  bool italic = false;
  bool bold = false;
  std::uint8_t monospace = 2;      // 0 proportional, 1 monospace, 2 undecided
  std::uint8_t bold_source = 255;  // 0 a name says bold, 1 flags or tables say bold, 255 no evidence
  bool operator==(const FontStyleWord&) const = default;
};

// What the clear text of a Type 1 program defines as /Encoding: StandardEncoding,
// or (code, glyph name) pairs in ascending code order; none when unusable.
struct Type1StandardEncoding {
  bool operator==(const Type1StandardEncoding&) const = default;
};
using Type1EncodingPairs = std::vector<std::pair<std::uint8_t, std::string>>;
using Type1BuiltinEncoding = std::optional<std::variant<Type1StandardEncoding, Type1EncodingPairs>>;

// Style facts by program object.
using ProgramStyles = std::map<ObjectId, FontStyleWord>;

// Per document; entries are stored once and never change (a glyph_texts entry only gains names).
struct FontProgramCache {
  ProgramStyles program_styles;
  // Filtered programs whose style facts were read, by their decoding entries and declared length:
  // the same face embedded by several fonts is inflated once.
  std::map<std::string, std::vector<ObjectId>> styled_programs_by_entries;
  std::map<ObjectId, std::set<std::uint8_t>> blank_codes;
  std::map<ObjectId, std::unordered_map<std::string, std::optional<std::string>>> glyph_texts;
  std::map<ObjectId, Type1BuiltinEncoding> type1_encodings;
  // How many times a program was parsed for glyph names (for tests and logs).
  std::size_t glyph_name_parses = 0;
};

// One program of a file: a TrueType/OpenType face with its reverse cmap, or a bare CFF program.
struct EmbeddedProgram {
  FontProgram program;
  ReverseCharMap reverse;
};

// The faces of a program (a collection's faces that parse, in order), else the bare CFF program.
std::vector<EmbeddedProgram> embedded_program_list(std::span<const std::uint8_t> data);

std::optional<std::uint16_t> program_glyph_for_name(const EmbeddedProgram& program, std::string_view name);
std::optional<std::uint16_t> program_glyph_for_cid(const EmbeddedProgram& program, std::uint16_t cid);
std::optional<std::string> program_glyph_text(const EmbeddedProgram& program, std::uint16_t glyph);
// By name in list order; else, for a numeric name, by CID or glyph id.
std::optional<std::string> resolve_program_glyph_name(std::string_view name,
                                                      const std::vector<EmbeddedProgram>& programs);

// Code to text for the (code, numeric glyph name) pairs the font's FontFile2 or FontFile3 resolves.
std::unordered_map<std::uint8_t, std::string> load_embedded_font_program(
    const Document& document, const Object& font, const std::vector<std::pair<std::uint8_t, std::string>>& pairs,
    FontProgramCache& cache);

// Codes 32..255 of a symbolic TrueType font without /Encoding whose glyphs draw nothing but advance.
std::set<std::uint8_t> blank_glyph_codes(const Document& document, const Object& font, FontProgramCache& cache);

// The font's descriptor (following one reference); the FontFile2 reference, else the FontFile3 one.
std::optional<Object> font_descriptor(const Document& document, const Object& font);
std::optional<ObjectId> descriptor_program_ref(const Object& descriptor);

}  // namespace pdf_kestrel
