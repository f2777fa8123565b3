#pragma once
// Markdown text of a detected table: a grid with footnote rows moved below it and
// continuation rows merged into the row above, or, for a contents list, one line of title,
// tab and page number per entry. Also the cut of one wide item holding a run of numbers
// into one item per number.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_kestrel/tables/detected_table.h"
#include "pdf_kestrel/types.h"

namespace pdf_kestrel {

// Empty when the table has no row or its first row no cell, and when nothing but note rows
// (or blank rows) is left. Cell texts are written as they are: "|" inside a cell is not
// escaped.
std::string format_table_markdown(const DetectedTable& table);

// A text set over a table's columns that reads as its title rather than a column's label:
// it starts with a letter and holds a blank or 6 characters or more ("Dec-2015", not "JAL").
bool reads_as_table_title(std::string_view text);
// Words of 1 to 8 bytes, each up to 4 ASCII digits, a roman numeral or a code of A-Z, 0-9
// and "-" with a digit ("12", "iv", "A-3", "12 13"); script markup must be footnote
// markers where letters remain.
bool is_page_reference(std::string_view text);
// 1 to 3 ASCII digits directly followed by ")", "-", "." or ":", after leading white space.
bool starts_with_item_number(std::string_view text);
bool first_letter_is_uppercase(std::string_view text);
// A-Z, or an upper-case letter from U+00C0 on.
bool is_upper_letter(char32_t c);
// 3 to 80 bytes, capitalised or numbered, no ".,;:", 1 to 6 words with letters.
bool is_heading_like_cell(std::string_view text);
std::size_t count_words_with_letters(std::string_view text);
// ASCII digits and "%()+,-." with at least one digit.
bool is_numeric_token(std::string_view text);
// An item wider than 20 × its size holding three or more numbers ("10 20 30", "$ 5"), cut
// into one item per number spread evenly over its width; nothing when it is not such a run.
std::optional<std::vector<TextItem>> split_numeric_run(const TextItem& item);

}  // namespace pdf_kestrel
