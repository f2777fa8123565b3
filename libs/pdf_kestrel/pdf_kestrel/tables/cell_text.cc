/*
 * Turns positioned text items into the string of one table cell and reads the superscript and
 * subscript markup back out of such strings. A cell grows item by item through append_item_to_cell
 * or is built in one go by join_items_into_cell. Both test for a CJK wrap first, then ask
 * script_pair_spacing, then add the slash of a stacked fraction before the marked-up text goes in.
 * They part where the spacing is undecided: appending writes a blank, the one-go join weighs
 * dashes, brackets, touching pieces and size jumps. The readers of the markup rest on
 * split_script_segments.
 */
#include "pdf_kestrel/tables/cell_text.h"

#include <cmath>

#include "pdf_kestrel/text/char_classes.h"
#include "pdf_kestrel/text/code_point_view.h"
#include "pdf_kestrel/text/text_line.h"
#include "pdf_kestrel/text/utf8_text.h"
#include "pdf_kestrel/text/white_space.h"

namespace pdf_kestrel {
namespace {

bool starts_with_any(std::string_view text, std::string_view chars) {
  return !text.empty() && chars.find(text.front()) != std::string_view::npos;
}
bool ends_with_any(std::string_view text, std::string_view chars) {
  return !text.empty() && chars.find(text.back()) != std::string_view::npos;
}

// Sizes apart by more than 15 per cent either way, on baselines more than 1 apart.
bool size_jump(const TextItem& prev, const TextItem& item) {
  // Both quotients are needed because either item may be the larger: sizes 10 and 8 give 0.8 and
  // count as uneven, 10 and 9 give 0.9 and do not.
  const bool uneven = prev.font_size / item.font_size < 0.85f || item.font_size / prev.font_size < 0.85f;
  return uneven && std::fabs(prev.y - item.y) > 1.0f;
}

}  // namespace

bool is_cjk_line_wrap(const TextItem& prev, const TextItem& next) {
  const float size = std::fmax(prev.font_size, 1.0f);
  // y falls down the page, so a positive difference means `next` is lower. At size 9 the drop must
  // lie between 4.5 and 22.5. The negated comparisons also turn NaN coordinates away.
  if (!(prev.y - next.y > 0.5f * size) || !(prev.y - next.y < 2.5f * size)) return false;
  if (!(std::fabs(next.x - prev.x) <= std::fmax(1.5f, 0.3f * size))) return false;
  // 3.6 sizes rather than 4 leaves slack for tightly set characters: at size 10.5 the least width
  // is 37.8, so four characters of 42 pass and two of 21 do not.
  if (!(prev.width >= 3.6f * size) || !(prev.width >= next.width - 0.5f * size)) return false;
  return is_cjk_seam(prev.text, next.text);
}

std::string cell_text_from_item(const TextItem& item, std::string_view text) {
  std::string out;
  push_item_text_with_script(out, item, text);
  return out;
}

void append_item_to_cell(std::string& cell, const TextItem*& previous, const TextItem& item, std::string_view text) {
  if (trim_white_space(text).empty()) return;
  if (!cell.empty()) {
    if (previous) {
      // Only Join suppresses the blank here; an undecided pair gets one. The wrap test comes
      // first, so wrapped CJK text never reaches the spacing rule.
      if (!is_cjk_line_wrap(*previous, item) && script_pair_spacing(*previous, item, cell, text) != ScriptSpacing::Join)
        cell += ' ';
      if (is_stacked_fraction(*previous, item)) cell += '/';
    } else {
      // The cell holds text that no item stands for, so there is no gap to measure and a blank is
      // written.
      cell += ' ';
    }
  }
  push_item_text_with_script(cell, item, text);
  // Keeps the item's address, not a copy: the item must outlive the next call that uses
  // `previous`.
  previous = &item;
}

bool glued_on_one_line(const TextItem& previous, const TextItem& next) {
  const bool same_line = std::fabs(previous.y - next.y) < 0.3f * std::fmax(previous.font_size, 1.0f);
  return same_line && joins_without_space(previous, next, 0.0f);
}

std::string join_items_into_cell(std::span<const TextItem* const> items) {
  std::string cell;
  const TextItem* previous = nullptr;
  for (const TextItem* item : items) {
    const std::string_view t = trim_white_space(item->text);
    if (t.empty()) continue;
    // The empty branch is deliberate: a CJK wrap takes neither a blank nor a fraction slash.
    if (previous && is_cjk_line_wrap(*previous, *item)) {
    } else if (previous) {
      bool blank = false;
      switch (script_pair_spacing(*previous, *item, cell, t)) {
        case ScriptSpacing::Join: break;
        case ScriptSpacing::Space: blank = true; break;
        case ScriptSpacing::Undecided: {
          const bool dash = ends_with_any(cell, "-") || starts_with_any(t, "-");
          const bool open_bracket = ends_with_any(cell, "([{");
          // Each condition here is a reason to leave the blank out; it is written only when none
          // of them holds.
          blank = !dash && !open_bracket && !glued_on_one_line(*previous, *item) && !size_jump(*previous, *item) &&
                  !starts_with_any(t, ")]}");
          break;
        }
      }
      if (blank) cell += ' ';
      if (is_stacked_fraction(*previous, *item)) cell += '/';
    }
    push_item_text_with_script(cell, *item, t);
    // Reached only for items with text, so the next gap is measured from the last visible item and
    // not from a blank one between.
    previous = item;
  }
  return cell;
}

// The segments are views into `text`, which must stay alive and unchanged while they are used.
std::vector<ScriptSegment> split_script_segments(std::string_view text) {
  std::vector<ScriptSegment> out;
  std::string_view rest = text;
  while (true) {
    const std::size_t sup = rest.find("<sup>"), sub = rest.find("<sub>");
    if (sup == std::string_view::npos && sub == std::string_view::npos) {
      if (!rest.empty()) out.push_back({false, rest});
      return out;
    }
    const bool is_sup = sub == std::string_view::npos || (sup != std::string_view::npos && sup < sub);
    const std::size_t open = is_sup ? sup : sub;
    if (open > 0) out.push_back({false, rest.substr(0, open)});
    // Both opening tags are 5 bytes and both closing tags 6. Each pass drops at least an opening
    // tag, so the loop ends.
    rest.remove_prefix(open + 5);
    const std::size_t close = rest.find(is_sup ? "</sup>" : "</sub>");
    // The unmatched tag is already gone, and the search goes on behind it: "a<sup>b" gives the two
    // plain segments "a" and "b".
    if (close == std::string_view::npos) continue;
    out.push_back({true, rest.substr(0, close)});
    rest.remove_prefix(close + 6);
  }
}

bool has_script_tags(std::string_view text) {
  return text.find("<sup>") != std::string_view::npos || text.find("<sub>") != std::string_view::npos;
}

std::string strip_script_tags(std::string_view text) {
  if (!has_script_tags(text)) return std::string(text);
  std::string out;
  for (const ScriptSegment& s : split_script_segments(text)) out += s.text;
  return out;
}

bool is_footnote_marker(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  if (t.empty()) return false;
  for (char32_t c : CodePointView(t)) {
    const bool mark = c == U' ' || c == U'(' || c == U')' || c == U'*' || c == U',' || c == U'[' || c == U']' ||
                      c == 0x00A7 || c == 0x00B6 || c == 0x2020 || c == 0x2021;
    // One character outside the set decides: "12.5" fails on its dot and "1a" on its letter.
    if (!mark && !is_digit_char(c)) return false;
  }
  return true;
}

}  // namespace pdf_kestrel
