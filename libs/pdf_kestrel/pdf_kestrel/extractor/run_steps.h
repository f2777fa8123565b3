#pragma once
// Small steps of the page interpreter and of text-item building: the marked-content
// stack, strings decoded all or nothing with one font, and
// folds and searches over item references (script tests, base letters, character counts).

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

// Below `depth`, `list` moves onto the stack (the caller keeps an empty one) and the stack is
// filled with empty lists up to the depth; a stack already that deep is left alone.
template <class List>
void push_and_pad_stack(std::vector<List>& stack, std::size_t depth, List& list) {
  if (stack.size() >= depth) return;
  stack.push_back(std::move(list));
  list = List{};
  while (stack.size() < depth) stack.emplace_back();
}

// `decode(bytes, font)` gives a string's text with the named font, or nothing. The next
// string decoded; one that does not decode sets `failed` and ends the sequence.
template <class Decode>
std::optional<std::string> next_decoded_string(std::span<const Bytes> strings, std::size_t& cursor,
                                               std::string_view font, Decode& decode, bool& failed) {
  if (failed || cursor >= strings.size()) return std::nullopt;
  auto text = decode(strings[cursor++], font);
  if (!text) failed = true;
  return text;
}
// Every string's text, or nothing when one does not decode.
template <class Decode>
std::optional<std::vector<std::string>> decode_strings_with_font(std::span<const Bytes> strings,
                                                                 std::string_view font, Decode decode) {
  std::vector<std::string> out;
  std::size_t cursor = 0;
  bool failed = false;
  while (auto text = next_decoded_string(strings, cursor, font, decode, failed)) out.push_back(std::move(*text));
  if (failed) return std::nullopt;
  return out;
}

using ItemRefs = std::span<const TextItem* const>;

bool any_item_has_latin_word_char(ItemRefs items);
bool any_item_has_non_upper_letter(ItemRefs items);
// CJK punctuation and kana, unified and compatibility ideographs, full-width forms.
bool any_item_has_cjk_char(ItemRefs items);
// Among `start` (when given) and the items holding a base letter: the smallest x (the earlier
// on ties), or the largest right edge x + width (the later on ties).
const TextItem* leftmost_item_with_base_letter(ItemRefs items, const TextItem* start);
const TextItem* rightmost_item_with_base_letter(ItemRefs items, const TextItem* start);
// `start` plus the characters of the trimmed texts (of those with at least four, for the long count).
// Text painted more than once at one place (a heading made bold by printing it again a
// hair to the side, a stamp drawn four times) is read once: a text item goes when one of
// the last items before it with the same text, font size and direction lies within a fifth
// of the font size of it, with the same width within that. Returns how many went.
std::size_t drop_overprinted_items(std::vector<TextItem>& items);

std::size_t count_item_chars(ItemRefs items, std::size_t start);
std::size_t count_long_item_chars(ItemRefs items, std::size_t start);

// The items named by the entries' first fields, or by the indices, in that order.
template <class Entry>
std::vector<const TextItem*> gather_items_by_index(std::span<const Entry> entries, std::span<const TextItem> items) {
  std::vector<const TextItem*> out;
  out.reserve(entries.size());
  for (const Entry& e : entries) out.push_back(&items[static_cast<std::size_t>(e.first)]);
  return out;
}
std::vector<const TextItem*> collect_item_refs_by_index(std::span<const std::size_t> indices,
                                                        std::span<const TextItem> items);

}  // namespace pdf_kestrel
