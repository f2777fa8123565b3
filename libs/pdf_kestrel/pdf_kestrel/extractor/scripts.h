#pragma once
// Raised and lowered runs beside a larger base item: footnote markers, exponents,
// chemical and index subscripts, daggers. A short run of digits after (or before) a
// word becomes Unicode super- or subscript digits inside the word's text; any other
// run collapses into its first item, which carries the baseline offset from its base
// as `script_shift` (positive raised, negative lowered).

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "pdf_kestrel/types.h"

namespace pdf_kestrel {

// Short, blank-free texts of letters, digits and reference symbols: what a marker can be.
bool is_marker_token(const TextItem& item);

struct ScriptRun {
  std::vector<std::size_t> items;  // in the order they joined
  std::size_t base = 0;
  bool after = true;  // the run follows its base on the right
};

// Per run, the y of the base reached by following bases that are themselves script items
// (at most eight steps). `member_of[i]` is the index of the run holding item i, or npos.
std::vector<float> resolve_script_bases(const std::vector<ScriptRun>& runs,
                                        const std::vector<std::size_t>& member_of,
                                        const std::vector<TextItem>& items);

// The page's items in line order with script runs applied. Fewer than two items come
// back unchanged.
std::vector<TextItem> detect_scripts(std::vector<TextItem> items);

// The texts of the listed items, in list order and without separators, each ASCII digit
// turned into the superscript or subscript digit of its value.
std::string script_digits_text(std::span<const TextItem> items, std::span<const std::size_t> indices,
                               bool superscript);

}  // namespace pdf_kestrel
