#pragma once
// Which lines become headings, and at which level: the structure tree's headings unless
// a level marks too many lines, then headings by size, by the rarity of their size, and
// sequences of lines in one visual style that are numbered as a hierarchy or stand in a
// sidebar. The document-wide part runs once before assembly; the line rule per line.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pdf_kestrel/extractor/layout/records.h"
#include "pdf_kestrel/markdown/analysis.h"
#include "pdf_kestrel/markdown/convert.h"
#include "pdf_kestrel/markdown/records.h"
#include "pdf_kestrel/stages.h"

namespace pdf_kestrel {

inline constexpr const char* kMarkdownHeadingLog = "pdf_kestrel::markdown::heading";

// The first x in buckets of 24 (rounded half away from zero; NaN 0; saturating).
std::int32_t x_bucket(float x);

struct VisualStyle {
  std::string font;
  std::int32_t x_bucket = 0;
  bool bold = false;
  bool operator==(const VisualStyle&) const = default;
  auto operator<=>(const VisualStyle&) const = default;
};
std::string debug_form(const VisualStyle& style);

enum class NumberingKind : std::uint8_t { Decimal, Roman };
struct Numbering {
  NumberingKind kind = NumberingKind::Decimal;
  std::vector<std::uint32_t> values;
};
// "2.", "2.1.", "3)", "IV:": the first word's number when it ends in ".", ")" or ":".
std::optional<Numbering> heading_numbering(std::string_view first_word);

// Roles whose lines are never headings: quotations, captions, contents, lists, tables,
// notes, code, formulas and forms.
bool is_non_heading_role(const StructRole& role);

struct HeadingAnalysisInputs {
  std::span<const TextLine> lines;
  float base = 12;
  std::span<const float> heading_sizes;
  const FigureRegions* chart_regions = nullptr;
  const StructMarks* struct_marks = nullptr;
  const LineSet* isolated = nullptr;
};

struct HeadingAnalysis {
  LineSet excluded;
  std::optional<std::string> body_font;
  std::optional<std::int32_t> body_x_bucket;
  std::unordered_map<std::size_t, int> promoted;  // line index -> level
  std::set<std::uint64_t> suppressed_levels;
};

HeadingAnalysis analyse_headings(const HeadingAnalysisInputs& inputs);

// Everything the line rule reads besides the line.
struct HeadingRuleContext {
  const MarkdownOptions* options = nullptr;
  const StructMarks* struct_marks = nullptr;
  float base = 12;
  float threshold = 0;
  std::span<const float> heading_sizes;
  const SizeHistogram* histogram = nullptr;
  const LineSet* isolated = nullptr;
  const LineSet* long_runs = nullptr;
  const LineSet* quotations = nullptr;
  const HeadingAnalysis* analysis = nullptr;
};

// The assembly state the rule reads.
struct HeadingLineState {
  bool paragraph_open = false;
  bool in_list = false;
  std::optional<float> list_x;
  float gap = 0;
  bool code_line = false;
  std::optional<std::uint32_t> contents_page;
};

std::optional<int> line_heading_level(std::size_t index, const TextLine& line, const StructRole* role,
                                      std::string_view plain, const HeadingLineState& state,
                                      const HeadingRuleContext& context);

}  // namespace pdf_kestrel
