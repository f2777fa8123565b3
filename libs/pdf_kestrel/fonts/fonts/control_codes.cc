/*
 * Builds and repairs a font's code-to-text map from what the rest of the font says. For a
 * composite font, compose_collection_code_map joins code to CID and CID to Unicode, and
 * tertiary_candidate takes that map or else the fallback map. fill_control_codes then replaces
 * control-only texts, trying the candidate, the fallback map and finally the program's blank
 * glyphs, each on the codes still open. FontRepairContext goes through these steps and keeps what
 * was loaded; tertiary_candidate should run first, because the flag it sets spares
 * fill_control_codes a second try of the same fallback map.
 */
#include "fonts/control_codes.h"

#include <algorithm>
#include <limits>

#include "fonts/bcmap.h"
#include "fonts/cid_cmap.h"
#include "fonts/cid_font.h"
#include "fonts/fallback_maps.h"
#include "fonts/font_style.h"
#include "fonts/truetype_maps.h"
#include "fonts/utf8.h"
#include "pdf_kestrel/fonts/differences.h"
#include "pdf_kestrel/reader/object_access.h"

namespace pdf_kestrel {

namespace {

// An exception counts as "not indirect", which ends the reference walk in encoding_cid_cmap
// instead of failing the font.
bool is_indirect(const Object& o) {
  try {
    return Object(o).isIndirect();
  } catch (...) {
    return false;
  }
}

std::optional<CidCMap> cid_cmap_of_stream(const Object& stream) {
  auto decoded = decode_stream(stream, std::numeric_limits<std::size_t>::max());
  // A stream that could not be read, or came back without being decoded, gives no CMap, so the
  // parser sees decoded bytes only.
  if (!decoded || !decoded->decoded) return std::nullopt;
  return parse_cid_cmap(decoded->bytes);
}

// The reference-chain limit of the font readers: a cycle of references ends here.
constexpr int kMaxReferenceHops = 16;

std::optional<CidCMap> encoding_cid_cmap(const Object& font, const Document& document) {
  auto l = dict_lookup(font, "/Encoding");
  if (!l) return std::nullopt;
  // Only a direct value may be a name. Behind a reference just a stream is accepted, so a
  // reference to the name Identity-H gives no CMap.
  if (!l->reference) {
    if (auto name = as_name(l->value)) {
      // With the identity CMaps the two-byte code is the CID itself, so there are no entries, only
      // the flag.
      if (*name == "Identity-H" || *name == "Identity-V") return CidCMap{{}, 2, true};
      return read_bcmap_records(utf8_lossy(*name));
    }
    if (is_stream_object(l->value)) return cid_cmap_of_stream(l->value);
    return std::nullopt;
  }
  // A reference: follow it while the target is itself an indirect object of another number.
  Object value = l->value;
  std::optional<ObjectId> at = l->target;
  for (int hop = 0; hop < kMaxReferenceHops; ++hop) {
    if (is_stream_object(value)) return cid_cmap_of_stream(value);
    const auto next = is_indirect(value) ? id_of(value) : std::nullopt;
    // A value that carries the number just reached is that object itself and leads no further. In
    // a cycle of two objects `next` can differ from `at` every time, and then the hop limit ends
    // the walk.
    if (!next || next == at) return std::nullopt;
    auto target = document.object(*next);
    if (!target) return std::nullopt;
    at = next;
    value = *target;
  }
  return std::nullopt;
}

std::vector<std::uint16_t> without_kept(std::vector<std::uint16_t> codes, const std::set<std::uint16_t>& kept) {
  std::erase_if(codes, [&](std::uint16_t c) { return kept.contains(c); });
  return codes;
}

std::optional<double> number_of(const Object& o) {
  if (auto i = as_int(o)) return static_cast<double>(*i);
  if (auto f = as_f32(o)) return static_cast<double>(*f);
  return std::nullopt;
}

// Gives a space to each code whose glyph draws nothing but has a width. The code is taken as the
// CID. Without a readable program or a descendant font the map stays as it was.
void fill_blank_glyphs(ToUnicodeMap& map, FontRepairContext& context, std::span<const std::uint16_t> codes) {
  const auto& bytes = context.program_bytes();
  auto descendant = first_descendant_font(context.font(), context.document());
  if (!bytes || !descendant) return;
  auto program = FontProgram::parse_in_place(*bytes);
  // Without outline tables every glyph would look blank. This returns at once; the bare CFF
  // reading is only for bytes that do not parse as a font file with tables.
  if (program && !program->has_outline_tables()) return;
  if (!program) program = FontProgram::parse_bare_cff_in_place(*bytes);
  if (!program) return;
  // `source` keeps pointers to these two locals, so they must live until the loop is done. At most
  // one of them is set; with neither, the code is used as the glyph number.
  std::unordered_map<std::uint16_t, std::uint16_t> cid_glyphs;
  std::optional<std::vector<std::uint16_t>> cid_to_gid;
  BlankGlyphSource source{&*program, nullptr, nullptr};
  if (program->cff_is_cid_keyed()) {
    cid_glyphs = cff_cid_glyph_map(*bytes, 0, static_cast<std::uint16_t>(program->glyph_count()));
    source.cid_glyphs = &cid_glyphs;
  } else if ((cid_to_gid = cid_to_gid_table(*descendant, context.document()))) {
    source.cid_to_gid = &*cid_to_gid;
  }
  std::uint32_t tally = 0;
  // Collected first and written later, because whether the program's outlines were stripped is
  // known only once `tally` is complete.
  std::vector<std::uint16_t> blank;
  for (std::uint16_t code : codes) {
    if (is_blank_spacing_glyph(code, source, tally, *descendant, context.document())) blank.push_back(code);
  }
  // Many tested glyphs without any outline in the whole program say more about
  // the program (outlines stripped) than about these codes.
  if (tally >= 3 && !program->any_glyph_has_outline()) return;
  for (std::uint16_t code : blank) map.char_map.insert_or_assign(code, " ");
}

}  // namespace

std::size_t code_map_entry_count(const ToUnicodeMap& map) { return map.ranges.size() + map.char_map.size(); }

FontRepairContext::FontRepairContext(Object font, const Document& document, CodeMapOptions options,
                                     std::size_t parsed_entries, ProgramStyles* styles)
    : font_(std::move(font)), document_(document), options_(options), parsed_entries_(parsed_entries),
      styles_(styles) {}

const std::optional<Bytes>& FontRepairContext::program_bytes() {
  // The outer optional says whether the program was looked for, the inner one whether it was
  // found, so a missing program is not searched for again.
  if (!program_) program_ = font_program_of(font_, document_, styles_);
  return *program_;
}

const std::optional<Bytes>& FontRepairContext::program_bytes_for_agreement() {
  // Static because the function returns a reference. Returning it leaves program_ unset, so a
  // program over the cap can still be loaded by program_bytes().
  static const std::optional<Bytes> kUnloaded;
  if (program_) return *program_;
  auto stream = font_program_stream(font_, document_);
  if (!stream) return kUnloaded;
  auto bytes = font_program_bytes(*stream, kProgramAgreementCap);
  if (!bytes) return kUnloaded;
  // Bytes under this cap are what the style read's larger cap gives too, whether decoded or raw:
  // the decoding stopped short of the cap, so it ends the same way under the larger one.
  static_assert(kProgramAgreementCap <= kStyleProgramCap);
  // Has to come before the move below, which empties `bytes`. Facts already stored under this id
  // are kept.
  if (auto id = id_of(*stream); id && styles_) styles_->try_emplace(*id, program_style_facts(*bytes));
  // Kept, not copied: a program is often far larger than anything read from it.
  program_ = std::move(bytes);
  return *program_;
}

const std::optional<ToUnicodeMap>& FontRepairContext::fallback_map() {
  // The first call also loads the font program, with no size limit.
  if (!fallback_) fallback_ = fallback_code_maps(font_, document_, program_bytes());
  return *fallback_;
}

// Each missing link, from the encoding to the collection's own map, ends with no map rather than a
// partial one.
SharedCodeMap compose_collection_code_map(const Object& font, const Document& document, CollectionMaps* collections) {
  auto cmap = encoding_cid_cmap(font, document);
  if (!cmap) return std::nullopt;
  auto descendant = first_descendant_font(font, document);
  if (!descendant) return std::nullopt;
  auto info_entry = dict_get(*descendant, "/CIDSystemInfo");
  if (!info_entry) return std::nullopt;
  auto info = deref_dict(document, *info_entry);
  if (!info) return std::nullopt;
  auto ordering = dict_get(*info, "/Ordering").and_then(as_string_bytes);
  if (!ordering) return std::nullopt;
  CollectionMaps local;
  auto cid_map = (collections ? *collections : local).ucs2(utf8_lossy(as_text(*ordering)));
  if (!cid_map) return std::nullopt;
  // The collection's map is keyed by CID, and here code and CID are equal, so it serves as it is.
  if (cmap->identity) return SharedCodeMap(std::move(cid_map));
  ToUnicodeMap out;
  for (const auto& [code, cid] : cmap->entries) {
    // Each code takes the text of its CID. Codes whose CID has no usable text are left out, and a
    // map with none left is not returned.
    CodeLookup l = code_map_lookup_text(*cid_map, cid);
    if (l.mapped()) out.char_map[code] = std::move(l.text);
  }
  if (out.char_map.empty()) return std::nullopt;
  // Set before the gap fill, which depends on the width: one-byte maps get no fills.
  out.code_byte_length = cmap->code_width;
  fill_code_map_gaps(out);
  return out;
}

SharedCodeMap tertiary_candidate(SharedCodeMap collection, FontRepairContext& context) {
  if (collection) return collection;
  const std::uint8_t mode = context.options().fallback_mode;
  // In mode 1 a parsed map of 9 entries lets the fallback in and one of 10 does not. The flag is
  // set even if there turns out to be no fallback map, as asking again would give the same answer.
  if (mode == 0 || (mode == 1 && context.parsed_entries() < 10)) {
    context.fallback_consulted = true;
    return context.fallback_map();
  }
  return std::nullopt;
}

void fill_control_codes(ToUnicodeMap& map, FontRepairContext& context, const ToUnicodeMap* candidate) {
  // Kept to the end as well, to tell whether anything was filled.
  const std::vector<std::uint16_t> initial = codes_mapped_to_controls(map);
  if (initial.empty()) return;
  std::set<std::uint16_t> kept;
  // In a simple font, a code that /Differences names keeps its control text, so it never enters
  // `open`.
  if (font_subtype_name(context.font()) != "Type0") {
    if (auto d = read_font_differences(context.font())) codes_in_differences_set(initial, d->named_codes, kept);
  }
  std::vector<std::uint16_t> open = without_kept(initial, kept);
  // Recomputed from the map after each source, so a later source cannot overwrite what an earlier
  // one filled.
  auto refresh = [&] { open = without_kept(codes_mapped_to_controls(map), kept); };
  if (candidate && !open.empty()) {
    fill_codes_from_map(map, open, *candidate);
    refresh();
  }
  if (context.options().fill_from_font && !open.empty()) {
    if (!context.fallback_consulted) {
      if (const auto& fallback = context.fallback_map()) {
        fill_codes_from_map(map, open, *fallback);
        refresh();
      }
    }
    if (!open.empty()) fill_blank_glyphs(map, context, open);
  }
  // A filled code can become the end of a gap, so the gaps are rebuilt, but only if the set of
  // control codes changed.
  if (codes_mapped_to_controls(map) != initial) fill_code_map_gaps(map);
}

// Reads both forms of /W: a first CID with an array of widths, or a first and last CID with one
// width. The first entry that covers the CID decides. For [1 [250 /x 300] 10 20 400], CID 3 has
// offset 2 and gets 300, while CID 2 is covered without a number. A malformed element ends the
// search as not covered, because the start of the next entry is then unknown.
CidWidth cid_width_from_w(const Object& cid_font, const Document& document, std::uint16_t cid) {
  auto entry = dict_get(cid_font, "/W");
  if (!entry) return {};
  auto array = deref_array(document, *entry).and_then(as_array);
  if (!array || array->empty()) return {};
  const auto& w = *array;
  const std::size_t n = w.size();
  std::size_t i = 0;
  while (i < n) {
    auto first = as_int(w[i]);
    if (!first || i + 1 >= n) return {};
    if (auto widths = deref_array(document, w[i + 1]).and_then(as_array)) {
      // Signed 64-bit, so a CID below the first one gives a negative offset and not a huge one.
      const std::int64_t offset = static_cast<std::int64_t>(cid) - *first;
      if (offset >= 0 && static_cast<std::uint64_t>(offset) < widths->size()) {
        if (auto v = number_of((*widths)[static_cast<std::size_t>(offset)])) return {CidWidth::Kind::Covered, *v};
        return {CidWidth::Kind::CoveredWithoutNumber, 0};
      }
      i += 2;
      continue;
    }
    auto last = as_int(w[i + 1]);
    if (!last) return {};
    if (cid >= *first && cid <= *last) {
      if (i + 2 < n) {
        if (auto v = number_of(w[i + 2])) return {CidWidth::Kind::Covered, *v};
      }
      return {CidWidth::Kind::CoveredWithoutNumber, 0};
    }
    // A range at the end of the array may lack its width. In [30 40] a step of 2 ends the loop,
    // while CID 35 has already been answered as covered without a number.
    i += i + 2 < n ? 3 : 2;
  }
  return {};
}

bool is_blank_spacing_glyph(std::uint16_t code, const BlankGlyphSource& source, std::uint32_t& tally,
                            const Object& descendant, const Document& document) {
  std::uint32_t glyph = code;
  if (source.cid_glyphs) {
    auto it = source.cid_glyphs->find(code);
    if (it == source.cid_glyphs->end()) return false;
    glyph = it->second;
  } else if (source.cid_to_gid) {
    // Glyph 0 stands for a missing glyph, so such a code is neither blank nor counted.
    if (code >= source.cid_to_gid->size() || (*source.cid_to_gid)[code] == 0) return false;
    glyph = (*source.cid_to_gid)[code];
  }
  if (!source.program || glyph >= source.program->glyph_count()) return false;
  // Counted before the outline test, so `tally` holds all tested glyphs and not just the blank
  // ones.
  ++tally;
  if (source.program->glyph_has_outline(static_cast<std::uint16_t>(glyph))) return false;
  // The default of the PDF format when there is no /DW. A CID covered without a number also falls
  // through to /DW and then to this.
  double width = 1000;
  const CidWidth w = cid_width_from_w(descendant, document, code);
  if (w.kind == CidWidth::Kind::Covered) {
    width = w.width;
  } else if (auto dw = dict_get(descendant, "/DW").and_then(number_of)) {
    width = *dw;
  }
  return width > 0;
}

void codes_in_differences_set(std::span<const std::uint16_t> codes, const std::set<std::uint8_t>& named,
                              std::set<std::uint16_t>& target) {
  for (std::uint16_t c : codes) {
    // The bound is tested before the cast, which would turn 0x101 into 0x01.
    if (c < 256 && named.contains(static_cast<std::uint8_t>(c))) target.insert(c);
  }
}

}  // namespace pdf_kestrel
