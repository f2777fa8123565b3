#pragma once
// The code maps of a document's shared fonts, built once before any page is
// read: every font with a ToUnicode stream, Identity-encoded composite fonts
// and simple fonts without one, reached from the pages and the form XObjects
// in their resources, keyed by the object number the text decoder looks up.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "fonts/cid_cmap.h"
#include "fonts/embedded_programs.h"
#include "fonts/font_tables.h"
#include "pdf_kestrel/reader/document.h"

namespace pdf_kestrel {

// `styles`, when given, gains the style facts of the programs the pass decodes whole.
DocumentCodeMaps prebuild_tounicode_maps(const Document& document, ProgramStyles* styles = nullptr);

// Builds the fonts of every form XObject reachable from the resource
// dictionary, each form at most once per visited set.
// `collections` shares the character collections' maps between the fonts of the document.
void walk_resources_for_fonts(const Object& resources, const Document& document, DocumentCodeMaps& maps,
                              std::set<ObjectId>& visited, CollectionMaps& collections,
                              ProgramStyles* styles = nullptr);

// `fonts`: resource name to font dictionary, in byte order of the names.
void build_font_tounicode(const std::map<std::string, Object>& fonts, const Document& document, DocumentCodeMaps& maps,
                          CollectionMaps& collections, ProgramStyles* styles = nullptr);

// The per-page builder, for a font whose ToUnicode stream the pre-pass did not cover.
std::optional<FontCodeMaps> build_font_code_maps(std::span<const std::uint8_t> stream_bytes, const Object& font,
                                                 const Document& document, std::uint32_t object_number);

// The number under which the pre-pass stores a font without a ToUnicode
// reference: its embedded program's, else an Identity font's descendant's.
std::optional<std::uint32_t> font_program_object_number(const Object& font, const Document& document);

}  // namespace pdf_kestrel
