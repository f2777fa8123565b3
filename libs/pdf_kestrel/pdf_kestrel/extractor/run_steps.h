#pragma once
// A step of text-item building: text painted more than once at one place is read once.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf_kestrel/bytes.h"
#include "pdf_kestrel/reader/document.h"
#include "pdf_kestrel/types.h"

namespace pdf_kestrel {

// Text painted more than once at one place (a heading made bold by printing it again a
// hair to the side, a stamp drawn four times) is read once: a text item goes when one of
// the last items before it with the same text, font size and direction lies within a fifth
// of the font size of it, with the same width within that. Returns how many went.
std::size_t drop_overprinted_items(std::vector<TextItem>& items);

}  // namespace pdf_kestrel
