#pragma once
// Measures over a document's lines that tell body text from headings and paragraphs
// from continuation lines: the body size and its correction, the heading sizes and the
// level of a size, text tests that veto a heading, and the gap that opens a paragraph.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pdf_kestrel/extractor/layout/records.h"
#include "pdf_kestrel/types.h"

namespace pdf_kestrel {

inline constexpr const char* kMarkdownAnalysisLog = "pdf_kestrel::markdown::analysis";

// Counts per size key (tenths of a point, truncated); sizes below 9 are not counted.
struct SizeHistogram {
  std::unordered_map<std::int32_t, std::uint32_t> counts;
  std::uint32_t counted = 0;
  // The most frequent key / 10 (the smaller key on a tie); 12 when nothing was counted.
  float body_size = 12;
};

SizeHistogram item_size_histogram(std::span<const TextItem> items);
// The same over the items whose flag in `dropped` is unset (an item past its end counts).
SizeHistogram item_size_histogram(std::span<const TextItem> items, const std::vector<bool>& dropped);
// Keyed by each line's first size; lines without items are not counted.
SizeHistogram line_size_histogram(std::span<const TextLine> lines);
// 1 − the size's share of the counted lines; 0 for an empty histogram.
float size_rarity(const SizeHistogram& histogram, float size);

// A larger body size when most lines that the heading gate (1.2 × base) passes read as
// running text; otherwise `base`.
float correct_base_size(std::span<const TextLine> lines, float base);
// The size of text set all in one size and weight, four lines at least and most of them
// running text, over which at most one larger line stands (a title), when the heading gate
// (1.2 × base) would pass it: such a page is body text, not a column of headings.
// Otherwise `base`.
float uniform_text_size(std::span<const TextLine> lines, float base);
// Up to 4 heading sizes, largest first, at least 0.5 apart.
std::vector<float> collect_heading_sizes(std::span<const TextLine> lines, float base);
// Level 1 to 4 of a size against the heading sizes, or nothing for body text.
std::optional<int> heading_level_for_size(std::span<const float> sizes, bool mostly_bold, float size, float base);
// Bold items hold at least half of the line's characters.
bool is_mostly_bold(const TextLine& line);

// "(" 1 to 3 ASCII digits ")"; its number.
std::optional<std::uint32_t> equation_number(std::string_view token);
// A lead-in, a formula or a defining clause ("where x denotes", "a = b (3)"): never a heading.
bool is_non_heading_line(std::string_view text);
// A contents entry: "Title .......... 12".
bool ends_with_leader_page_number(std::string_view text);
// "....", ". . . ." or two runs of at least three dots.
bool has_dot_leaders(std::string_view text);
// Only blanks and dots, at least two dots.
bool is_dot_leader_line(std::string_view text);
// "Contents" or "Table of contents", any case, with or without a colon.
bool is_contents_heading(std::string_view text);

// The vertical gap above which a line opens a new paragraph.
float paragraph_threshold(std::span<const TextLine> lines, float base);

}  // namespace pdf_kestrel
