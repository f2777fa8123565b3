/*
 * Flattens the node trees of claims and text blocks into plain text and defines which characters
 * count as white space. append_node_text handles one node and hands nested content to
 * append_nodes_text, so the two call each other down the tree while adding to one output string.
 * Lists, tables and pre nodes are built apart and set on lines of their own. claim_text and
 * blocks_text trim and join the pieces, and claim_records turns claims into JSON records with
 * one-line texts.
 */
#include "patent_document_model/plain_text.h"

namespace pdm {
namespace {

// The length of a white-space character ending at `end` (exclusive), or 0.
std::size_t trailing_whitespace_length(std::string_view text, std::size_t end) noexcept {
  if (end == 0) return 0;
  // Steps back one to three bytes and accepts a start only if the character found there ends
  // exactly at `end`. For E3 80 80 the first two tries land on continuation bytes and give 0; the
  // third gives 3.
  for (std::size_t n = 1; n <= 3 && n <= end; ++n) {
    if (whitespace_length(text, end - n) == n) return n;
  }
  return 0;
}

// Puts a line feed between lines only. Callers skip empty lines, as an empty first line would
// leave no trace.
void append_line(std::string& lines, std::string_view line) {
  if (!lines.empty()) lines += '\n';
  lines += line;
}

void append_node_text(const Node& node, std::string& out) {
  switch (node.tag()) {
    case Node::text: {
      const auto& text = std::get<Node::text>(node.value);
      // Text marked as deleted is dropped; with another change or none it stays.
      if (!(text.change && text.change->value == ChangeKind::deleted)) out += text.text;
      return;
    }
    case Node::break_:
      out += '\n';
      return;
    case Node::figref:
      append_nodes_text(std::get<Node::figref>(node.value).content, out);
      return;
    case Node::claimref:
      append_nodes_text(std::get<Node::claimref>(node.value).content, out);
      return;
    case Node::patcit:
      append_nodes_text(std::get<Node::patcit>(node.value).content, out);
      return;
    case Node::nplcit:
      append_nodes_text(std::get<Node::nplcit>(node.value).content, out);
      return;
    case Node::formula: {
      const auto& formula = std::get<Node::formula>(node.value);
      if (formula.change && formula.change->value == ChangeKind::deleted) return;
      if (formula.math) {
        // The size shows whether the math tree gave any text. If it gave none, the formula's
        // ordinary content is used instead.
        const std::size_t before = out.size();
        append_math_text(*formula.math, out);
        if (out.size() != before) return;
      }
      append_nodes_text(formula.content, out);
      return;
    }
    case Node::list: {
      std::string lines;
      for (const auto& item : std::get<Node::list>(node.value).items) {
        // Needs a named string, because the trimmed line is a view into it.
        const std::string text = nodes_text(item.content);
        const auto line = trim_whitespace(text);
        if (!line.empty()) append_line(lines, line);
      }
      // A list without any text still adds two line feeds.
      append_text_block(lines, out);
      return;
    }
    case Node::definitionList: {
      std::string lines;
      for (const auto& item : std::get<Node::definitionList>(node.value).items) {
        const std::string term_text = nodes_text(item.term);
        const std::string definition_text = nodes_text(item.content);
        const auto term = trim_whitespace(term_text);
        const auto definition = trim_whitespace(definition_text);
        std::string line(term);
        // The tab separates term and definition only when both have text.
        if (!term.empty() && !definition.empty()) line += '\t';
        line += definition;
        if (!line.empty()) append_line(lines, line);
      }
      append_text_block(lines, out);
      return;
    }
    case Node::table: {
      const auto& table = std::get<Node::table>(node.value);
      std::string lines;
      const std::string title_text = nodes_text(table.title);
      const auto title = trim_whitespace(title_text);
      if (!title.empty()) append_line(lines, title);
      // Empty cells keep their tabs so that later cells stay in their column: "a", "" and "c" give
      // "a\t\tc". A row of nothing but empty cells is left out.
      auto add_row = [&](const std::vector<Cell>& row) {
        std::string line;
        bool any = false;
        for (std::size_t i = 0; i < row.size(); ++i) {
          if (i != 0) line += '\t';
          const std::string cell_text = nodes_text(row[i].content);
          const auto cell = trim_whitespace(cell_text);
          any = any || !cell.empty();
          line += cell;
        }
        if (any) append_line(lines, line);
      };
      for (const auto& group : table.groups) {
        for (const auto& row : group.head) add_row(row);
        for (const auto& row : group.body) add_row(row);
      }
      append_text_block(lines, out);
      return;
    }
    case Node::pre: {
      const std::string text = nodes_text(std::get<Node::pre>(node.value).content);
      // Only line feeds are taken off the ends, not blanks, so the indentation of the first line
      // survives.
      std::string_view body = text;
      while (!body.empty() && body.front() == '\n') body.remove_prefix(1);
      while (!body.empty() && body.back() == '\n') body.remove_suffix(1);
      append_text_block(body, out);
      return;
    }
    case Node::page:
    case Node::image:
    case Node::chemistry:
      return;
  }
}

}  // namespace

// Returns the byte length of the white-space character starting at `at`, or 0 if there is none.
// Besides the ASCII ones it knows U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029,
// U+202F, U+205F and U+3000 in UTF-8. The zero-width space U+200B is not among them.
std::size_t whitespace_length(std::string_view s, std::size_t at) noexcept {
  if (at >= s.size()) return 0;
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[at + i]); };
  const unsigned char c = b(0);
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
  const std::size_t left = s.size() - at;
  if (c == 0xC2 && left >= 2) return (b(1) == 0x85 || b(1) == 0xA0) ? 2 : 0;
  // The characters left to test take three bytes, so this check also keeps b(1) and b(2) within
  // the text.
  if (left < 3) return 0;
  if (c == 0xE1) return (b(1) == 0x9A && b(2) == 0x80) ? 3 : 0;
  if (c == 0xE3) return (b(1) == 0x80 && b(2) == 0x80) ? 3 : 0;
  if (c != 0xE2) return 0;
  if (b(1) == 0x80) {
    const unsigned char d = b(2);
    return ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) ? 3 : 0;
  }
  return (b(1) == 0x81 && b(2) == 0x9F) ? 3 : 0;
}

// Returns a view into `text`, which has to outlive it.
std::string_view trim_whitespace(std::string_view text) noexcept {
  std::size_t begin = 0;
  while (std::size_t n = whitespace_length(text, begin)) begin += n;
  std::size_t end = text.size();
  // For a text of white space alone, `begin` has already reached the end and the result is empty.
  while (end > begin) {
    const std::size_t n = trailing_whitespace_length(text, end);
    if (n == 0) break;
    end -= n;
  }
  return text.substr(begin, end - begin);
}

// Turns each run of white space into one blank and drops it at both ends: " a \n b " becomes "a
// b".
std::string collapse_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_blank = false;
  std::size_t i = 0;
  while (i < text.size()) {
    if (const std::size_t n = whitespace_length(text, i)) {
      // A blank is noted only once there is output, which prevents a leading one. It is written
      // just before the next character, so a trailing one never appears.
      pending_blank = !out.empty();
      i += n;
      continue;
    }
    if (pending_blank) out += ' ';
    pending_blank = false;
    // Copying single bytes keeps UTF-8 whole, as no continuation byte is taken for the start of
    // white space.
    out += text[i++];
  }
  return out;
}

void append_nodes_text(std::span<const Node> nodes, std::string& out) {
  for (const auto& node : nodes) append_node_text(node, out);
}

std::string nodes_text(std::span<const Node> nodes) {
  std::string out;
  append_nodes_text(nodes, out);
  return out;
}

// Writes a node's own text before its children, depth first and without separators: "x" with a
// child "2" gives "x2".
void append_math_text(const MathNode& math, std::string& out) {
  if (math.text) out += *math.text;
  for (const auto& child : math.children) append_math_text(child, out);
}

// Adds both line feeds whatever surrounds the text, so two blocks in a row have an empty line
// between them.
void append_text_block(std::string_view text, std::string& out) {
  out += '\n';
  out += text;
  out += '\n';
}

// Takes only the claimText items and puts each non-empty piece on a new line.
std::string claim_text(const Claim& claim) {
  std::string out;
  for (const auto& item : claim.content) {
    if (item.tag() != ClaimContent::claimText) continue;
    const std::string text = nodes_text(std::get<ClaimContent::claimText>(item.value).content);
    const auto piece = trim_whitespace(text);
    if (piece.empty()) continue;
    if (!out.empty()) out += '\n';
    out += piece;
  }
  return out;
}

// Joins headings and paragraphs with an empty line between them; other blocks are skipped.
std::string blocks_text(std::span<const Block> blocks) {
  std::string out;
  for (const auto& block : blocks) {
    std::string text;
    if (block.tag() == Block::heading) {
      text = nodes_text(std::get<Block::heading>(block.value).content);
    } else if (block.tag() == Block::paragraph) {
      text = nodes_text(std::get<Block::paragraph>(block.value).content);
    } else {
      continue;
    }
    const auto piece = trim_whitespace(text);
    if (piece.empty()) continue;
    if (!out.empty()) out += "\n\n";
    out += piece;
  }
  return out;
}

// A claim without text gives no record, so the records can be fewer than the claims.
std::optional<nlohmann::ordered_json> claim_record(const Claim& claim) {
  std::string text = collapse_whitespace(claim_text(claim));
  if (text.empty()) return std::nullopt;
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  record["number"] = claim.number;
  record["text"] = std::move(text);
  return record;
}

nlohmann::ordered_json claim_records(std::span<const Claim> claims,
                                     std::span<const Claim> amended_claims) {
  nlohmann::ordered_json records = nlohmann::ordered_json::array();
  // Amended claims follow the others without being merged, so a claim number can occur twice.
  for (const auto list : {claims, amended_claims}) {
    for (const auto& claim : list) {
      if (auto record = claim_record(claim)) records.push_back(std::move(*record));
    }
  }
  return records;
}

}  // namespace pdm
