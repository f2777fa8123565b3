/*
 * Computes the columns of a patent document as JSON values and writes them out as text.
 * collect_column_json walks the column specs, patent_column_value picks the computation by column
 * name, and column_json_text serializes the result for the column's kind. Party names and symbols
 * are joined into one text and split again, so a separator inside an element breaks that element
 * up. Several helpers return views into the document, which has to outlive them.
 */
#include "patent_document_model/columns_values.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "patent_document_model/columns_objects.h"
#include "patent_document_model/plain_text.h"

namespace pdm {
namespace {

using Json = nlohmann::ordered_json;

// An absent field gives an empty string, not null. A std::string is copied as it is; any other
// type must offer text().
template <class T>
Json optional_text_value(const std::optional<T>& field) {
  if (!field) return Json("");
  if constexpr (std::is_same_v<T, std::string>) {
    return Json(*field);
  } else {
    return Json(std::string(field->text()));
  }
}

// The views borrow the names from the parties; joined_list_value copies the text before
// party_column returns.
std::vector<std::string_view> party_names(std::span<const Party> parties) {
  std::vector<std::string_view> names;
  names.reserve(parties.size());
  for (const auto& party : parties) names.push_back(party.name);
  return names;
}

Json party_column(std::span<const Party> parties) {
  const auto names = party_names(parties);
  return joined_list_value(names);
}

Json cpc_column(const PatentDocument& document) {
  // The document's own symbols all stay, in order and with repeats. Only symbols from csets are
  // checked against those already seen.
  std::vector<std::string_view> symbols(document.cpc.begin(), document.cpc.end());
  std::unordered_set<std::string> seen;
  for (const auto& symbol : document.cpc) seen.insert(strip_ascii_whitespace(symbol));
  for (const auto& set : document.csets) {
    for (const auto& symbol : set.symbols) {
      std::string key = strip_ascii_whitespace(symbol);
      // insert reports false for a known key, so a symbol found in several sets is added once. The
      // stripped key serves the comparison alone: "H04L 9/08" and "H04L9/08" count as equal, and
      // the spelling met first is the one that stays.
      if (key.empty() || !seen.insert(std::move(key)).second) continue;
      symbols.push_back(symbol);
    }
  }
  return joined_list_value(symbols);
}

template <class Texts>
Json string_array(const Texts& texts) {
  Json out = Json::array();
  for (const auto& text : texts) out.push_back(std::string(text));
  return out;
}

}  // namespace

// Removes these five characters everywhere, not just at the ends: "A 61 K" becomes "A61K". A
// vertical tab stays.
std::string strip_ascii_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ') continue;
    out += c;
  }
  return out;
}

// Joins the texts and splits the result at every separator. No texts and a single empty text both
// give [], while two empty texts give ["", ""], because the joined text then holds one separator.
Json joined_list_value(std::span<const std::string_view> texts) {
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i != 0) joined += kJoinedListSeparator;
    joined += texts[i];
  }
  Json out = Json::array();
  if (joined.empty()) return out;
  std::string_view rest = joined;
  while (true) {
    const auto at = rest.find(kJoinedListSeparator);
    // On the last piece `at` is npos and substr takes the whole rest, so the piece is stored
    // before the loop ends.
    out.push_back(std::string(rest.substr(0, at)));
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + kJoinedListSeparator.size());
  }
  return out;
}

// Keeps the order of first appearance and skips citations without a number. Numbers are compared
// exactly, blanks included.
std::vector<std::string_view> citation_publication_numbers(const PatentDocument& document) {
  std::vector<std::string_view> numbers;
  std::unordered_set<std::string_view> seen;
  for (const auto& citation : document.citations) {
    if (citation.tag() != Citation::patent) continue;
    const auto& number = std::get<Citation::patent>(citation.value).publication_number;
    if (!number || number->empty()) continue;
    if (seen.insert(*number).second) numbers.push_back(*number);
  }
  return numbers;
}

// The result follows the order of the packed codes, not that of the events, and each code appears
// once. Events whose code cannot be packed are dropped without an error.
std::vector<std::string> legal_event_codes(const PatentDocument& document) {
  std::vector<ShortCode> codes;
  codes.reserve(document.legal_events.size());
  for (const auto& event : document.legal_events) {
    std::optional<std::string_view> prefix;
    if (event.class_) prefix = *event.class_;
    if (auto code = pack_short_code(prefix, event.code)) codes.push_back(*code);
  }
  // unique removes only neighbouring repeats, so the sort has to come first.
  std::sort(codes.begin(), codes.end());
  codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
  std::vector<std::string> texts;
  texts.reserve(codes.size());
  for (const ShortCode code : codes) {
    if (auto text = format_short_code(code)) texts.push_back(std::move(*text));
  }
  return texts;
}

// Members keep the order they have in the element, not the order of `keys`. A value that is no
// array, and elements that are no objects, pass through unchanged.
Json keep_object_keys(Json array, std::span<const std::string_view> keys) {
  if (!array.is_array()) return array;
  for (auto& element : array) {
    if (!element.is_object()) continue;
    Json kept = Json::object();
    for (auto& [key, value] : element.items()) {
      if (std::find(keys.begin(), keys.end(), key) != keys.end()) kept[key] = std::move(value);
    }
    // Replaces the element whose kept values were moved out in the loop above.
    element = std::move(kept);
  }
  return array;
}

// The output follows the order of `table`: states missing from the table are dropped, and table
// codes without a state are skipped.
Json ep_state_column_value(const PatentDocument& document, std::span<const StateEntry> states,
                           std::span<const std::string_view> table) {
  Json out = Json::array();
  if (document.country != "EP") return out;
  std::unordered_map<std::string_view, std::string_view> labels;
  // A country listed twice keeps its last status.
  for (const auto& state : states) labels[state.country] = state.status.label();
  for (const auto code : table) {
    const auto it = labels.find(code);
    if (it == labels.end()) continue;
    Json entry = Json::object();
    entry["country"] = std::string(code);
    entry["status"] = std::string(it->second);
    out.push_back(std::move(entry));
  }
  return out;
}

// A known column with no data gives an empty string or array; null is returned only for a name
// that matches none of the comparisons.
Json patent_column_value(const PatentDocument& d, std::string_view name) {
  if (name == "title") return optional_text_value(d.title);
  if (name == "application_number") return optional_text_value(d.application_number);
  if (name == "language") return optional_text_value(d.publication_language);
  if (name == "publication_date") return optional_text_value(d.publication_date);
  if (name == "application_date") return optional_text_value(d.application_date);
  if (name == "earliest_priority_date") return optional_text_value(d.earliest_priority_date);
  if (name == "grant_date") return optional_text_value(d.grant_date);
  if (name == "status") return Json(d.status ? std::string(d.status->label()) : std::string());
  // Line ends and the blank lines between blocks become single blanks, so the abstract fits on one
  // line.
  if (name == "abstract") return Json(collapse_whitespace(blocks_text(d.abstract)));
  if (name == "applicants") return party_column(d.applicants);
  if (name == "assignees") return party_column(d.assignees);
  if (name == "inventors") return party_column(d.inventors);
  if (name == "cpc") return cpc_column(d);
  if (name == "citations") return string_array(citation_publication_numbers(d));
  if (name == "legal_events") return string_array(legal_event_codes(d));
  if (name == "family") {
    Json members = Json::array();
    for (const auto& member : d.family) members.push_back(family_member_to_json(member));
    return keep_object_keys(std::move(members), FAMILY_COLUMN_KEYS);
  }
  if (name == "figures") {
    Json figures = Json::array();
    for (const auto& figure : d.figures) figures.push_back(figure_to_json(figure));
    return keep_object_keys(std::move(figures), FIGURE_COLUMN_KEYS);
  }
  if (name == "claims") return claim_records(d.claims, d.amended_claims);
  if (name == "designated_states") return ep_state_column_value(d, d.designated_states, EP_DESIGNATED_STATES);
  if (name == "extension_states") return ep_state_column_value(d, d.extension_states, EP_EXTENSION_STATES);
  if (name == "validation_states") return ep_state_column_value(d, d.validation_states, EP_VALIDATION_STATES);
  return Json(nullptr);
}

// The pairs follow the order of the specs. Their names are views, while the texts are owned.
std::vector<std::pair<std::string_view, std::string>> collect_column_json(std::span<const ColumnSpec> columns,
                                                                          const PatentDocument& document) {
  std::vector<std::pair<std::string_view, std::string>> texts;
  texts.reserve(columns.size());
  for (const auto& spec : columns) {
    const Json value = patent_column_value(document, spec.name);
    texts.emplace_back(spec.name, column_json_text(spec.kind, value));
  }
  return texts;
}

}  // namespace pdm
