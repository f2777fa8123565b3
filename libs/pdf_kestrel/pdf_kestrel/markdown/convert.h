#pragma once
// The line merger: laid-out lines of a whole document and the pages' ready-made blocks
// become one markdown text of paragraphs, headings, lists, quotations and code blocks;
// and the small decisions about single lines and blocks it leans on.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pdf_kestrel/extractor/layout/records.h"
#include "pdf_kestrel/markdown/records.h"
#include "pdf_kestrel/stages.h"

namespace pdf_kestrel {

inline constexpr const char* kMarkdownConvertLog = "pdf_kestrel::markdown::convert";

// ---- lines ----

// H and H1 give 1, H2 to H6 their number; other roles none.
std::optional<int> heading_level_of_role(const StructRole& role);
// The role of the first item whose marked content has a role other than a grouping one
// (Document, Part, Art, Sect, Div, NonStruct, Private, Span).
const StructRole* structure_role_of_line(const TextLine& line, const StructMarks& marks);
// The first heading level an item's role gives, on a page with marks.
std::optional<int> structure_heading_level(const TextLine& line, const StructMarks* marks);
// The structure level when there is one, else the level of the line's size.
std::optional<int> heading_level_of_line(const TextLine& line, std::span<const float> size_levels,
                                         const StructMarks* marks, float body_size);
// A line of bold items at about the body size (0.95 to 1.2 × body, sizes within 0.5).
bool is_bold_body_line(const TextLine& line, float body_size);
// Same page, the lower line at most `largest_gap` below, left edges within 40.
bool lines_continue(const TextLine& upper, const TextLine& lower, float largest_gap);
// "2.1 Scope", "3.4.1 Results": two or more dotted groups of 1 to 3 digits, a blank, a letter.
bool has_multi_level_number_prefix(std::string_view text);

// ---- preparation: bold runs and marked lines ----

using LineSet = std::unordered_set<std::size_t>;

// Per page, the lines' (y, index) by y ascending (IEEE total order), and the entries with
// low <= y <= high: neighbours by height without a walk over the page.
using PageYs = std::map<std::uint32_t, std::vector<std::pair<float, std::size_t>>>;
PageYs lines_by_page_and_y(std::span<const TextLine> lines);
std::span<const std::pair<float, std::size_t>> lines_between(const PageYs& index, std::uint32_t page, float low,
                                                             float high);

// PK_NO_MERGE is set (to any valid UTF-8 value, empty too): bold runs stay apart.
bool bold_run_merge_disabled();
// The last line of the run of bold body lines from `first`, each continuing the one
// above it within `threshold`.
std::size_t bold_run_end(std::span<const TextLine> lines, std::size_t first, float base, float threshold);
// A bold title of 2 or 3 lines and at most 15 words becomes one line when it is numbered
// ("2.1 Scope") or stands alone: no text within `threshold` above or below overlaps it.
std::vector<TextLine> merge_bold_runs(std::vector<TextLine> lines, float base, float threshold);
// Short lines (1 to 6 words) standing alone, at about the body size or more; none on a
// page of more than 9 lines where more than a quarter would be.
LineSet isolated_short_lines(std::span<const TextLine> lines, float base, float threshold);
// Bold runs of 2 lines or more and 21 words or more: quotations go into both sets, other
// runs of 3 lines or more into the first.
struct BoldRunSets {
  LineSet long_runs, quotations;
};
BoldRunSets long_bold_runs(std::span<const TextLine> lines, float base, float threshold);
// Opens with a quotation mark, and after its closing mark only punctuation, note marks
// and citations ("[12]", "[3-5]", "(4)") follow.
bool is_closed_quotation(std::string_view text);

// ---- blocks ----

enum class BlockKind : std::uint8_t { Table, Image };

struct BlockEntry {
  std::size_t index = 0;  // in its page's list of its kind
  BlockKind kind = BlockKind::Table;
  const PageBlock* block = nullptr;
};

// (page, index) pairs already written, one set per kind.
struct EmittedBlocks {
  std::set<std::pair<std::uint32_t, std::size_t>> tables, images;
  std::set<std::pair<std::uint32_t, std::size_t>>& of(BlockKind kind) {
    return kind == BlockKind::Table ? tables : images;
  }
};

// The page's tables then images, ordered around the chart when they carry a chart split
// (above, then left before right, then top down), else tables first.
std::vector<BlockEntry> ordered_blocks_of_page(std::uint32_t page, const PageBlocks& tables, const PageBlocks& images);
// Writes each entry not yet written, closing a pending paragraph first.
void write_pending_blocks(std::uint32_t page, std::span<const BlockEntry> entries, EmittedBlocks& emitted,
                          std::string& out, bool& paragraph_pending);

// ---- assembly ----

// Appends the buffered code lines as a fenced block (a short buffer as a paragraph) and
// empties the buffer.
void push_code_block(std::string& out, std::string& code);

struct MergeInputs {
  const PageBlocks* tables = nullptr;
  const PageBlocks* images = nullptr;
  const FigureRegions* chart_regions = nullptr;
  const std::set<std::uint32_t>* split_pages = nullptr;
  const StructMarks* struct_marks = nullptr;
};

// The text before the final clean-up.
std::string assemble_markdown(std::vector<TextLine> lines, const MarkdownOptions& options, const MergeInputs& inputs);
// The document's markdown; "" for no lines and no blocks. Never fails.
std::string merge_lines_to_markdown(std::vector<TextLine> lines, const MarkdownOptions& options,
                                    const MergeInputs& inputs);

}  // namespace pdf_kestrel
