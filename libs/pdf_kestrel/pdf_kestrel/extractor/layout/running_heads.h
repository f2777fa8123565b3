#pragma once
// Running heads and feet: the text a publisher repeats at the top or the foot of its pages
// (a patent's number and date, a journal's title and volume, a register's edition line and
// typesetting slug) and stamps set on every page. Decided per item over all pages at once,
// before layout, so that a head is never read into the first line of a column.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_kestrel/types.h"

namespace pdf_kestrel {

// The text with every run of digits after the first character replaced by one '#': "Vol. 12
// (3)" and "Vol. 12 (4)" compare equal. A leading number is kept as it stands, so that the
// footnotes "1 Reports" and "2 Reports" stay apart.
std::string running_text_key(std::string_view text);

// One flag per item. An item is a running head or foot when its page's top or bottom lines
// (at most three, set off from the body by a gap wider than the page's usual line step)
// hold it and the same key at the same height (within 2) is in the top or bottom lines of
// at least two pages and 30 % of the pages with text; a rotated item (a stamp in the
// margin) needs the same place only, wherever it is on the page. Keys with fewer than two
// letters (page numbers) are left to the page-number rules.
std::vector<bool> running_head_flags(std::span<const TextItem> items);

}  // namespace pdf_kestrel
