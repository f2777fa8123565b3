/*
 * Turns one parsed ToUnicode map into up to three readings of a font's codes. repair_cid_to_gid
 * first tries a repaired map, then finds a collection or fallback map, fills control codes and
 * puts the three in order by their entry counts. The repair itself has two ways: remapping through
 * the CIDToGIDMap, or renumbering the codes from 1 when /W suggests a subset. A FontRepairContext
 * carries the font, document and options through these steps.
 */
#include "fonts/cid_to_gid_repair.h"

#include <algorithm>

#include "fonts/fallback_maps.h"
#include "fonts/font_log.h"
#include "fonts/truetype_maps.h"
#include "pdf_kestrel/reader/object_access.h"

namespace pdf_kestrel {

namespace {

// An empty map would give 0xFFFF here and 0 from largest_code; the caller has ruled that out
// before it asks.
std::uint16_t smallest_code(const ToUnicodeMap& map) {
  std::uint16_t lo = 0xFFFF;
  for (const auto& r : map.ranges) lo = std::min(lo, r.first_code);
  for (const auto& [code, text] : map.char_map) lo = std::min(lo, code);
  return lo;
}

std::uint16_t largest_code(const ToUnicodeMap& map) {
  std::uint16_t hi = 0;
  for (const auto& r : map.ranges) hi = std::max(hi, r.last_code);
  for (const auto& [code, text] : map.char_map) hi = std::max(hi, code);
  return hi;
}

// Only a name written directly in the font counts; an /Encoding given by reference is turned down
// even if it leads to Identity-H.
bool has_identity_encoding_name(const Object& font) {
  auto l = dict_lookup(font, "/Encoding");
  if (!l || l->reference) return false;
  auto name = as_name(l->value);
  return name && (*name == "Identity-H" || *name == "Identity-V");
}

// Sampled entries decide whether the CMap is keyed by glyph id (remap) or by CID (leave it).
std::optional<ToUnicodeMap> remap_glyph_keyed_map(const ToUnicodeMap& parsed, const std::vector<std::uint16_t>& table,
                                                  std::uint32_t object_number, bool& keyed_by_cid) {
  // Looks up both numbers of each sampled pair. With CID 3 on glyph 7 and CID 4 on glyph 8, a CMap
  // holding 7 and 8 scores 2 glyph hits to 0 and is remapped; one holding 3 and 4 scores the
  // reverse and is left alone. A tie, even 0 to 0, goes to the remap.
  std::uint32_t sampled = 0, cid_hits = 0, glyph_hits = 0;
  for (std::size_t cid = 0; cid < table.size() && cid <= 0xFFFF && sampled < 1024; ++cid) {
    const std::uint16_t glyph = table[cid];
    // Glyph 0 is the missing glyph, and a CID equal to its glyph cannot tell the two keyings
    // apart.
    if (glyph == 0 || glyph == cid) continue;
    ++sampled;
    if (code_map_lookup_text(parsed, static_cast<std::uint16_t>(cid)).real_text()) ++cid_hits;
    if (code_map_lookup_text(parsed, glyph).real_text()) ++glyph_hits;
  }
  if (glyph_hits < cid_hits) {
    tounicode_debug("CIDToGIDMap repair skipped for obj={}: the CMap is keyed by CID", object_number);
    keyed_by_cid = true;
    return std::nullopt;
  }
  auto out = remap_by_cid_to_gid(parsed, table);
  if (out) tounicode_debug("CIDToGIDMap repair applied for obj={}: {} entries", object_number, out->char_map.size());
  return out;
}

}  // namespace

std::optional<ToUnicodeMap> repair_subset_code_map(const ToUnicodeMap& parsed, FontRepairContext& context,
                                                   std::uint32_t object_number) {
  const Object& font = context.font();
  const Document& document = context.document();
  if (!has_identity_encoding_name(font) || parsed.empty()) return std::nullopt;
  const std::uint16_t cmap_min = smallest_code(parsed);
  // Codes that already start at 0, 1 or 2 rule out both repairs, the CIDToGIDMap one included.
  if (cmap_min <= 2) return std::nullopt;
  auto descendant = first_descendant_font(font, document);
  if (!descendant) return std::nullopt;
  if (auto subtype = dict_get(*descendant, "/Subtype").and_then(as_name); subtype && *subtype != "CIDFontType2") {
    tounicode_debug("Subset remap skipped for obj={}: descendant is not CIDFontType2", object_number);
    return std::nullopt;
  }
  const auto table = cid_to_gid_table(*descendant, document);
  if (table) {
    // A remap without a result falls through to the /W test below; only a CMap found to be keyed
    // by CID ends the repair here.
    bool keyed_by_cid = false;
    if (auto remapped = remap_glyph_keyed_map(parsed, *table, object_number, keyed_by_cid)) return remapped;
    if (keyed_by_cid) return std::nullopt;
  }
  auto w_entry = dict_get(*descendant, "/W");
  auto w = w_entry ? deref_array(document, *w_entry).and_then(as_array) : std::nullopt;
  if (!w || w->empty()) return std::nullopt;
  auto first = as_int(w->front());
  if (!first) return std::nullopt;
  // Keeping the low 16 bits turns a negative start into a large number, -1 into 65535, which the
  // next test rejects.
  const std::uint16_t w_start = static_cast<std::uint16_t>(static_cast<std::uint64_t>(*first) & 0xFFFF);
  if (w_start >= 3) return std::nullopt;
  const std::uint16_t cmap_max = largest_code(parsed);
  // Widths for the largest code mean the font really uses the CMap's own numbers. Codes 100, 105
  // and 230 with widths for CIDs 1 to 3 only go on to be renumbered 1, 2 and 3.
  if (cid_width_from_w(*descendant, document, cmap_max).covered()) {
    tounicode_debug("Subset remap skipped for obj={}: W array covers CMap max CID {}", object_number, cmap_max);
    return std::nullopt;
  }
  ToUnicodeMap renumbered = renumber_codes_sequentially(parsed);
  // The program is consulted only without a CIDToGIDMap table. If it agrees better with the parsed
  // map than with the renumbered one, the codes stay as written.
  if (!table &&
      compare_program_agreement(context.program_bytes_for_agreement(), parsed, renumbered) ==
          ProgramAgreement::FirstHigher) {
    tounicode_debug("Subset remap skipped for obj={}: the embedded program reads the CMap's codes as written", object_number);
    return std::nullopt;
  }
  tounicode_debug("Subset GID mismatch detected for obj={}: W starts at CID {}, CMap min CID {}. Remapping to sequential.",
        object_number, w_start, cmap_min);
  return renumbered;
}

FontCodeMaps repair_cid_to_gid(ToUnicodeMap parsed, const Object& font, const Document& document,
                               std::uint32_t object_number, CodeMapOptions options, CollectionMaps* collections,
                               ProgramStyles* styles) {
  // Counted before fill_control_codes, so nothing added there can lift a sparse map over the limit
  // of ten. The repair also runs first, as an added low code would change the smallest code it
  // tests.
  const std::size_t n = code_map_entry_count(parsed);
  FontRepairContext context(font, document, options, n, styles);
  std::optional<ToUnicodeMap> repaired = repair_subset_code_map(parsed, context, object_number);
  SharedCodeMap candidate = tertiary_candidate(compose_collection_code_map(font, document, collections), context);
  const ToUnicodeMap* candidate_ptr = candidate ? &*candidate : nullptr;
  fill_control_codes(parsed, context, candidate_ptr);
  if (repaired) fill_control_codes(*repaired, context, candidate_ptr);

  FontCodeMaps out{std::move(parsed), std::move(repaired), std::move(candidate)};
  // The parsed map takes the second place and a repaired map there is dropped. Clearing the third
  // place also keeps the swap below from applying.
  if (n < 10 && out.tertiary) {
    tounicode_debug("ToUnicode CMap obj={} too sparse ({} entries); using fallback", object_number, n);
    out.secondary = std::move(out.primary);
    out.primary = std::move(out.tertiary);
    out.tertiary.reset();
  }
  if (options.promote_fallback && out.secondary && out.tertiary) {
    // Compared with the parsed map's own count: against 12 parsed entries, a fallback of 13 moves
    // ahead of the repaired map and one of 12 does not.
    const std::size_t fallback_entries = code_map_entry_count(*out.tertiary);
    if (fallback_entries > n) {
      tounicode_debug("ToUnicode CMap obj={}: TrueType fallback ({} entries) > primary ({}); promoting over sequential remap",
            object_number, fallback_entries, n);
      std::swap(out.secondary, out.tertiary);
    }
  }
  return out;
}

}  // namespace pdf_kestrel
