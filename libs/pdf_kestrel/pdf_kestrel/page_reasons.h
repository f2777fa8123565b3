#pragma once
// Why a page goes to text recognition: per page, the reason texts in the order they were
// found, each once. The document entry and the garbled-text pass keep such maps.

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pdf_kestrel/page_reason_texts.h"

namespace pdf_kestrel {

using ReasonMap = std::map<std::uint32_t, std::vector<std::string>>;

// Appends the text to the page's list unless the list already holds it.
inline void add_page_reason(ReasonMap& reasons, std::uint32_t page, const std::string& text) {
  auto& list = reasons[page];
  if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(text);
}

}  // namespace pdf_kestrel
