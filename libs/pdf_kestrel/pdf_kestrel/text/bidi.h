#pragma once
// Right-to-left text: moving characters, runs and the items of a line between the
// visual order a PDF paints them in and the logical order they are read in.
//
// The glue marker U+FFFE (lists::kGlueMarker) belongs to the character before it:
// it never starts a cluster, neither does the character after it, scans for a strong
// character pass over it, and the analysis sees it as U+200B.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf_kestrel/lists/collections.h"
#include "pdf_kestrel/types.h"

namespace pdf_kestrel {

using lists::BidiEntry;
using lists::kGlueMarker;

// General category Mn, Mc or Me, or a canonical combining class other than 0.
bool is_combining_char(char32_t c);

// The right-to-left bidi classes: R (Hebrew and most others) and AL (Arabic letters).
enum class RtlClass : std::uint8_t { R, AL };
// The class of the first character of class R or AL, glue markers passed over; nothing when
// no character has one.
std::optional<RtlClass> find_first_rtl_class(std::u32string_view chars);

// UAX #9 levels of the text taken as one line spanning its first paragraph, resolved at the
// explicit paragraph level 0 or 1 with rule L1 applied; one level per character.
std::vector<std::uint8_t> resolve_bidi_levels(std::u32string_view text, std::uint8_t paragraph_level);

// The levels of source positions 0 .. source_count - 1 after analysing the entries'
// characters (with a leading direction mark, glue as U+200B, separators as spaces and a
// dash between two numbers as a comma). Positions no entry names keep the paragraph level.
std::vector<std::uint8_t> bidi_input_text(std::span<const BidiEntry> entries, bool rtl, std::size_t source_count);
// The analysis text itself, leading mark included.
std::u32string bidi_analysis_text(std::span<const BidiEntry> entries, bool rtl);

// Logical to visual order: reversal by levels with clusters kept whole, then mirroring.
std::u32string bidi_reorder_chars(std::u32string_view chars, bool rtl);
std::string visual_order_text(std::string_view text, bool rtl);
// Characters whose level is odd become their mirror, for indices below the shorter length.
void mirror_odd_level_chars(std::u32string& chars, std::span<const std::uint8_t> levels);

void strip_glue_markers(std::string& text);
// Arabic and Hebrew presentation forms (U+FB1D..U+FDFF, U+FE70..U+FEFE) replaced by their NFKD form.
// Text without them comes back as it went in, never copied.
std::string decompose_presentation_forms(std::string text);

// Visual to logical order of one run: candidates steered by direction marks, the first whose
// own rendering reproduces the run wins (the first candidate when none does). Output entries
// keep the source of the input entry they came from.
std::vector<BidiEntry> reorder_run_text(std::span<const BidiEntry> run, bool rtl);
// The candidate logical sequences in the order they are tried (marks included, without source).
std::vector<std::vector<BidiEntry>> run_text_candidates(std::span<const BidiEntry> run, bool rtl);

// One line's items, left to right, in reading order: every item index once, items that
// contributed characters first (reading order, each with its new text), then the others in
// index order with an empty text.
// The line string of those items: each item's text in visual order (unchanged with keep_item_text),
// with a space (without source) where an item stands apart from the ones before it.
std::vector<BidiEntry> bidi_item_line(std::span<const TextItem* const> items, float gap_factor, bool gap_mode,
                                      bool rtl, bool keep_item_text);
using ItemTexts = std::vector<std::pair<std::size_t, std::string>>;
ItemTexts bidi_reorder_item_refs(std::span<const TextItem* const> items, float gap_factor, bool gap_mode, bool rtl,
                                 bool keep_item_text);

inline const TextItem& bidi_item_of(const TextItem& item) { return item; }
inline const TextItem& bidi_item_of(const TextItem* item) { return *item; }
template <class First>
const TextItem& bidi_item_of(const std::pair<First, const TextItem*>& entry) {
  return *entry.second;
}

// For each index in order, the next counts[index] present characters of the shared
// stream; the stream is not rewound, so consecutive indices take consecutive pieces, and
// a stream that ends early gives shorter texts.
ItemTexts bidi_collect_indexed_texts(std::span<const std::size_t> indices, std::span<const std::size_t> counts,
                                     std::span<const BidiEntry> stream);

// The forms callers hold a line in: the items themselves, references, or (index, reference) pairs.
template <class Entry>
ItemTexts bidi_reorder_items(std::span<const Entry> items, float gap_factor, bool gap_mode, bool rtl,
                             bool keep_item_text = false) {
  std::vector<const TextItem*> refs;
  refs.reserve(items.size());
  for (const Entry& e : items) refs.push_back(&bidi_item_of(e));
  return bidi_reorder_item_refs(refs, gap_factor, gap_mode, rtl, keep_item_text);
}

}  // namespace pdf_kestrel
