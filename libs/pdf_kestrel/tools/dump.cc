// pdfk dump: a probe fixture from a document's extracted pages.

#include "probe.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pdf_kestrel/extractor/letter_spacing.h"
#include "pdf_kestrel/lib.h"

namespace pdfk {
namespace {

using nlohmann::ordered_json;
using pdf_kestrel::TextItem;

ordered_json num(float f) { return json_float(f); }

}  // namespace

// Returns 1, with the reason on standard error, if the file can't be opened or extraction fails.
// Standard output is written once, at the end, so a failed run leaves it empty.
int run_dump(const std::string& path, const std::optional<std::vector<std::uint32_t>>& pages) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "pdfk: cannot read %s\n", path.c_str());
    return 1;
  }
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto extraction = pdf_kestrel::extract_document_pages(bytes, pages);
  if (!extraction) {
    std::fprintf(stderr, "pdf-kestrel: %s\n", extraction.error().display().c_str());
    return 1;
  }
  // The pages asked for are zero-based, while extracted items number theirs from one: --pages 2,3
  // arrives as 1 and 2 and is kept here as 2 and 3.
  std::set<std::uint32_t> keep;
  if (pages)
    for (std::uint32_t i : *pages) keep.insert(i + 1);
  // With no pages asked for the set is empty, and every page passes.
  auto kept = [&](std::uint32_t page) { return keep.empty() || keep.contains(page); };
  ordered_json out;
  out["items"] = ordered_json::array();
  // Filled from kept text items only, so a page with just rects or lines gets no entry under
  // "pages"; being a set, it lists each page once, in ascending order.
  std::set<std::uint32_t> seen;
  for (const TextItem& t : extraction->items) {
    if (!kept(t.page)) continue;
    seen.insert(t.page);
    ordered_json j;
    j["text"] = t.text;
    j["x"] = num(t.x);
    j["y"] = num(t.y);
    j["width"] = num(t.width);
    j["height"] = num(t.height);
    j["font_size"] = num(t.font_size);
    j["rotation"] = num(t.rotation);
    j["page"] = t.page;
    j["script_shift"] = num(t.script_shift);
    j["kind"] = t.kind.is_image() ? "image" : t.kind.is_link() ? "link" : t.kind.is_form_field() ? "form_field" : "text";
    j["font"] = t.font;
    // Both branches are made JSON values because the conditional needs one common type.
    j["mcid"] = t.mcid ? ordered_json(*t.mcid) : ordered_json(nullptr);
    j["bold"] = t.bold;
    j["italic"] = t.italic;
    j["underline"] = t.underline;
    j["strikethrough"] = t.strikethrough;
    out["items"].push_back(j);
  }
  out["rects"] = ordered_json::array();
  for (const auto& r : extraction->rects)
    if (kept(r.page))
      out["rects"].push_back({{"x", num(r.x)}, {"y", num(r.y)}, {"width", num(r.width)}, {"height", num(r.height)},
                              {"page", r.page}});
  out["lines"] = ordered_json::array();
  for (const auto& l : extraction->lines)
    if (kept(l.page))
      out["lines"].push_back(
          {{"x1", num(l.x1)}, {"y1", num(l.y1)}, {"x2", num(l.x2)}, {"y2", num(l.y2)}, {"page", l.page}});
  out["pages"] = ordered_json::array();
  for (std::uint32_t page : seen) {
    // A page without a ratio of its own is written with the default one.
    const auto it = extraction->spaced_text_pages.find(page);
    out["pages"].push_back({{"page", page},
                            {"word_gap_ratio", it == extraction->spaced_text_pages.end()
                                                   ? pdf_kestrel::kDefaultWordGapRatio
                                                   : it->second}});
  }
  // The replace handler writes U+FFFD for invalid UTF-8 in an item's text, where the default
  // handler would throw.
  std::cout << out.dump(1, ' ', false, ordered_json::error_handler_t::replace) << "\n";
  return 0;
}

}  // namespace pdfk
