#pragma once
// Cell strings of detected tables: the text of one or more items joined into one cell,
// with raised and lowered runs written as "<sup>…</sup>" and "<sub>…</sub>", and the
// readers of that markup.
//
// The tags are ASCII, and an ASCII byte never lies inside a multi-byte UTF-8 sequence,
// so a byte search for them cuts only at character boundaries, also in invalid text.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_kestrel/types.h"

namespace pdf_kestrel {

// The text with the item's script markup.
std::string cell_text_from_item(const TextItem& item, std::string_view text);

// `next` continues `prev` on the line below, both set from one left edge, at a CJK seam
// (see `is_cjk_seam`), after a line of four characters' width at least that is no
// narrower than the next: CJK text wrapped inside its cell, joined without a blank. A
// centred or short line ("公路技术" over "等级") is a break of its own and keeps it.
bool is_cjk_line_wrap(const TextItem& prev, const TextItem& next);

// Appends the item's text (as given, not trimmed) to the cell, after a blank where the pair
// spacing asks for one, and records the item as `previous` (nullptr: none yet). A blank
// text appends nothing and keeps `previous`.
void append_item_to_cell(std::string& cell, const TextItem*& previous, const TextItem& item, std::string_view text);

// Pieces of one word or number set apart on one line (a bold row drawn glyph group by
// glyph group) that join as they would in a line of text.
bool glued_on_one_line(const TextItem& previous, const TextItem& next);

// The trimmed texts of the items, blank ones skipped, joined the way a cell reads: no blank
// after an opening bracket or at a dash, none across a jump in size, "/" in stacked fractions.
std::string join_items_into_cell(std::span<const TextItem* const> items);

struct ScriptSegment {
  bool script = false;  // the inner text of a tag pair; superscript and subscript alike
  std::string_view text;
  bool operator==(const ScriptSegment&) const = default;
};

// Plain and script segments in order. An opening tag without its closing tag is dropped
// and the text after it stays plain; an empty tag pair gives an empty script segment.
std::vector<ScriptSegment> split_script_segments(std::string_view text);
bool has_script_tags(std::string_view text);
// The text without its tags, inner texts kept.
std::string strip_script_tags(std::string_view text);
// Digits (ASCII, or Numeric from U+00B2), blanks, brackets, "*", ",", "§", "¶", "†", "‡"
// and nothing else: a footnote reference rather than a value.
bool is_footnote_marker(std::string_view text);

}  // namespace pdf_kestrel
