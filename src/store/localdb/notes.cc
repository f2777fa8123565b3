#include "store/localdb/notes.h"

#include <array>
#include <limits>
#include <random>

#include <fmt/format.h>

#include "store/localdb/json.h"
#include "store/localdb/values_text.h"

namespace zentrova::store {
namespace {

std::string random_uuid_v4() {
  thread_local std::mt19937_64 gen{[] {
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
    return std::mt19937_64(seq);
  }()};
  std::array<unsigned char, 16> b{};
  for (std::size_t i = 0; i < b.size(); i += 8) {
    auto r = gen();
    for (std::size_t k = 0; k < 8; ++k) b[i + k] = static_cast<unsigned char>(r >> (8 * k));
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC variant
  std::string out;
  out.reserve(36);
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 0x0f];
  }
  return out;
}

bool is_blank(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    auto nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

Json paragraph_of(std::string_view block) {
  Json inline_nodes = Json::array();
  auto lines = split_lines(block);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) inline_nodes.push_back(Json{{"type", "hardBreak"}});
    if (!lines[i].empty()) inline_nodes.push_back(Json{{"type", "text"}, {"text", std::string(lines[i])}});
  }
  return Json{{"type", "paragraph"}, {"attrs", {{"id", random_uuid_v4()}}}, {"content", std::move(inline_nodes)}};
}

bool is_block_type(std::string_view type) {
  return type == "heading" || type == "paragraph" || type == "codeBlock" || type == "blockquote" ||
         type == "listItem" || type == "tableRow";
}

}  // namespace

Json text_to_note_document(std::string_view text) {
  Json paragraphs = Json::array();
  std::string block;
  bool in_block = false;
  auto flush = [&] {
    if (!in_block) return;
    auto trimmed = trim_unicode_white_space(block);
    if (!trimmed.empty()) paragraphs.push_back(paragraph_of(trimmed));
    block.clear();
    in_block = false;
  };
  for (auto line : split_lines(text)) {
    if (is_blank(line)) {
      flush();
      continue;
    }
    if (in_block) block += '\n';
    block += line;
    in_block = true;
  }
  flush();
  return Json{{"type", "doc"}, {"content", std::move(paragraphs)}};
}

void append_note_text(const Json& node, std::string& out) {
  if (!node.is_object()) return;
  auto type = node.find("type");
  const bool typed = type != node.end() && type->is_string();
  if (typed && *type == "text") {
    auto t = node.find("text");
    if (t != node.end() && t->is_string()) out += t->get_ref<const std::string&>();
  }
  auto content = node.find("content");
  if (content != node.end() && content->is_array())
    for (const auto& child : *content) append_note_text(child, out);
  if (typed && is_block_type(type->get_ref<const std::string&>())) out += '\n';
}

std::string note_summary(const Json& document) {
  std::string text;
  append_note_text(document, text);
  std::string collapsed;
  collapsed.reserve(text.size());
  for (char c : text)
    if (c != '\n' || collapsed.empty() || collapsed.back() != '\n') collapsed += c;
  return std::string(first_scalars(trim_unicode_white_space(collapsed), kNoteSummaryLength));
}

StoreResult<void> check_steps_array(const Json& steps) {
  if (!steps.is_array()) return io_error(std::string(kStepsNotStringsText));
  for (const auto& s : steps)
    if (!s.is_string()) return io_error(std::string(kStepsNotStringsText));
  return {};
}

std::int64_t int_arg_or(const Json& args, std::string_view key, std::int64_t fallback) {
  if (!args.is_object()) return fallback;
  auto it = args.find(key);
  if (it == args.end() || !it->is_number_integer()) return fallback;
  if (it->is_number_unsigned() &&
      it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return fallback;
  return it->get<std::int64_t>();
}

StoreResult<StepsSince> steps_since(const std::vector<DeltaRow>& rows, std::int64_t since) {
  StepsSince out;
  for (const auto& row : rows) {
    auto steps = parse_json(row.steps);
    if (!steps) return std::unexpected(steps.error());
    if (auto ok = check_steps_array(*steps); !ok) return std::unexpected(ok.error());
    const auto n = static_cast<__int128>(steps->size());
    if (static_cast<__int128>(row.version) + n <= since) continue;
    Json client = [&] {
      auto parsed = parse_json(row.client_id);
      return parsed ? std::move(*parsed) : Json(row.client_id);
    }();
    __int128 skip = static_cast<__int128>(since) - row.version;
    if (skip < 0) skip = 0;
    for (auto i = static_cast<std::size_t>(skip); i < steps->size(); ++i) {
      out.steps.push_back((*steps)[i].get<std::string>());
      out.client_ids.push_back(client);
    }
  }
  return out;
}

}  // namespace zentrova::store
