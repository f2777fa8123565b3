#pragma once
// What the conversion driver hands the line merger besides the lines: ready-made blocks
// (tables, image placeholders) positioned on their pages, and the structure roles that a
// tagged document gives its marked content.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pdf_kestrel/types.h"

namespace pdf_kestrel {

// A page laid out around one chart region with a two-column gutter.
struct ChartSplit {
  Box rect;
  float gutter_x = 0;
};

struct PageBlock {
  std::string markdown;  // complete, without surrounding blank lines
  std::optional<ChartSplit> chart_split;
  float y = 0;  // the image's y, or the table's first row boundary
  float x = 0;  // the image's x, or the table's first column boundary
};

using PageBlocks = std::map<std::uint32_t, std::vector<PageBlock>>;

// The standard structure types of a tagged PDF, in their usual order; Custom for any
// other name.
enum class StandardRole : std::uint8_t {
  Document, Part, Art, Sect, Div, BlockQuote, Caption, TOC, TOCI, Index, NonStruct, Private,
  H, H1, H2, H3, H4, H5, H6, P, L, LI, Lbl, LBody, Table, TR, TH, TD, THead, TBody, TFoot,
  Span, Quote, Note, Reference, BibEntry, Code, Link, Annot, Figure, Formula, Form,
  Ruby, RB, RT, RP, Warichu, WT, WP, Custom
};

struct StructRole {
  StandardRole kind = StandardRole::Custom;
  std::string custom;  // the name of a Custom role

  static StructRole from_name(std::string_view name);
  bool is(StandardRole role) const { return kind == role; }
  bool operator==(const StructRole&) const = default;
};

// Per page, the role of each marked-content id.
using StructMarks = std::map<std::uint32_t, std::unordered_map<std::int64_t, StructRole>>;

}  // namespace pdf_kestrel
