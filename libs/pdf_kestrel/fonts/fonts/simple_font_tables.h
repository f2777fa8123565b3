#pragma once
// The per-font tables the text decoder reads for one-byte codes, built once
// per page or form: /Differences with the glyph names the embedded program
// resolves, a Type 1 program's built-in encoding, blank glyphs, the named
// encoding, and corrections of Type 1 ToUnicode maps that merely repeat the codes.

#include <map>
#include <string>

#include "fonts/decode_text.h"
#include "fonts/embedded_programs.h"
#include "fonts/font_tables.h"
#include "pdf_kestrel/fonts/differences.h"

namespace pdf_kestrel {

struct SimpleFontPreparation {
  SimpleFontTables tables;
  // Some font names glyphs by number that neither its program nor its ToUnicode map reads.
  bool has_gid_encoded_fonts = false;
};

// `fonts`: resource name (bytes, without the slash) to font dictionary, visited in name order.
SimpleFontPreparation prepare_simple_font_tables(const Document& document, const std::map<std::string, Object>& fonts,
                                                 const DocumentCodeMaps& document_maps, FontProgramCache& cache);

// Corrections of a Type 1 font's ToUnicode map from its /Differences (code to text; "" shows nothing).
std::unordered_map<std::uint8_t, std::string> tounicode_override_texts(const Document& document, const Object& font,
                                                                       const EncodingDifferences& differences,
                                                                       const DocumentCodeMaps& document_maps);

// Resource name to whether /Subtype is the name Type0; fonts without a name /Subtype have no entry.
FontType0Map collect_into_hash_map(const std::map<std::string, Object>& fonts);

}  // namespace pdf_kestrel
