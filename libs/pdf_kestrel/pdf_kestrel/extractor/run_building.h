#pragma once
// The raw glyph runs of one page turned into its items: stand-alone accents composed
// into their letters, runs grouped into baseline lines, right-to-left lines put into
// reading order, and neighbouring runs of a line merged with the spaces their gaps imply.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "pdf_kestrel/extractor/text_paint.h"
#include "pdf_kestrel/types.h"

namespace pdf_kestrel {

// `clip_boxes` and `excluded` run parallel to `runs` (either may be shorter; missing
// entries count as no clip and not excluded). Excluded runs (ActualText replacements)
// take no part in accent composition. `drawn_forward` is the page's right-to-left
// drawing-order decision, handed to the line reordering.
std::vector<TextItem> build_text_items(std::vector<TextItem> runs, std::span<const ClipBox> clip_boxes,
                                       bool drawn_forward, const std::vector<bool>& excluded);

// The combining counterpart of a text that is one spacing accent ("´" → U+0301).
std::optional<char32_t> accent_combining_mark(std::string_view text);

struct NonSpaceChar {
  std::size_t byte_start = 0, byte_length = 0;
  char32_t code_point = 0;
  std::size_t skipped = 0;  // white-space characters passed over before it
};
// The first (or, from the end, the last) character that is not white space.
std::optional<NonSpaceChar> next_non_space_char(std::string_view text, bool from_end);

// False for two numeric neighbours (or a number beside its separator) and for a mark-like
// neighbour: such pairs tell nothing about the word gap.
bool items_join_test(const TextItem& a, const TextItem& b);

// Whether one of the last `look_back` preceding items (nearest first) is a short word
// starting within [x − 0.5 × size, x + 4 × size].
bool find_prev_item_near_x(std::span<const TextItem* const> preceding, std::size_t look_back, float x, float size);

}  // namespace pdf_kestrel
