/*
 * Reads the encoding that an embedded Type 1 program carries and folds it into a simple font's
 * tables. The last function checks the font dictionary, has the program parsed once for each font
 * file through the cache, then either selects the standard base encoding or merges the code and
 * name pairs. The parser pulls tokens from a cursor and gives up on the whole encoding at the
 * first form it doesn't know. Token texts are views into the program bytes, so those bytes must
 * outlive the tokens.
 */
#include "fonts/type1_encoding.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "pdf_kestrel/fonts/differences.h"
#include "pdf_kestrel/reader/object_access.h"

namespace pdf_kestrel {

namespace {

bool is_space(unsigned char c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == ' '; }
bool is_delimiter(unsigned char c) {
  return c == '%' || c == '(' || c == ')' || c == '/' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
         c == '}';
}
bool is_regular(unsigned char c) { return !is_space(c) && !is_delimiter(c); }

bool regular(const std::optional<Type1Token>& t, std::string_view word) {
  return t && t->kind == Type1TokenKind::Regular && t->text == word;
}
bool open_brace(const std::optional<Type1Token>& t) { return t && t->kind == Type1TokenKind::Open && t->bracket == '{'; }

// Takes one optional sign and then digits only: "-12" gives -12, while "+-5", "8#101" and "1.0"
// give nothing.
std::optional<std::int64_t> type1_integer(const std::optional<Type1Token>& t) {
  if (!t || t->kind != Type1TokenKind::Regular) return std::nullopt;
  std::string_view s = t->text;
  const bool negative = !s.empty() && s[0] == '-';
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // A negative value may reach 2^63, one more than a positive one. Subtracting in unsigned
  // arithmetic lets that lowest value through without signed overflow.
  if (ec != std::errc{} || v > (negative ? 9223372036854775808ull : 9223372036854775807ull)) return std::nullopt;
  return negative ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
}

}  // namespace

// Moves the cursor past the token it returns. The end of the data and an unterminated string both
// give nullopt, so callers can't tell them apart and simply stop.
std::optional<Type1Token> next_type1_token(Type1Cursor& cur) {
  const std::string_view d = cur.data;
  auto& i = cur.at;
  while (i < d.size()) {
    const unsigned char c = static_cast<unsigned char>(d[i]);
    if (is_space(c)) {
      ++i;
      continue;
    }
    if (c == '%') {
      while (i < d.size() && d[i] != '\n' && d[i] != '\r') ++i;
      if (i >= d.size()) return std::nullopt;
      continue;
    }
    break;
  }
  if (i >= d.size()) return std::nullopt;
  const unsigned char c = static_cast<unsigned char>(d[i]);
  auto run_end = [&](std::size_t from) {
    while (from < d.size() && is_regular(static_cast<unsigned char>(d[from]))) ++from;
    return from;
  };
  if (c == '/') {
    const std::size_t end = run_end(i + 1);
    Type1Token t{Type1TokenKind::Name, 0, d.substr(i + 1, end - i - 1)};
    i = end;
    return t;
  }
  if (c == '[' || c == '{') {
    ++i;
    return Type1Token{Type1TokenKind::Open, static_cast<char>(c), {}};
  }
  if (c == ']' || c == '}') {
    ++i;
    return Type1Token{Type1TokenKind::Close, static_cast<char>(c), {}};
  }
  if (c == '<') {
    if (i + 1 >= d.size()) return std::nullopt;
    // "<<" has to be tested before the hex string, which would otherwise take the second "<" as
    // content.
    if (d[i + 1] == '<') {
      i += 2;
      return Type1Token{Type1TokenKind::Open, '<', {}};
    }
    const std::size_t close = d.find('>', i + 1);
    if (close == std::string_view::npos) return std::nullopt;
    i = close + 1;
    return Type1Token{Type1TokenKind::String, 0, {}};
  }
  if (c == '>' && i + 1 < d.size() && d[i + 1] == '>') {
    i += 2;
    return Type1Token{Type1TokenKind::Close, '>', {}};
  }
  if (c == '(') {
    int depth = 0;
    for (std::size_t j = i; j < d.size(); ++j) {
      // An escaped byte is stepped over so that it can't change the nesting: in "(a\)b)" only the
      // last parenthesis closes the string.
      if (d[j] == '\\') {
        ++j;
      } else if (d[j] == '(') {
        ++depth;
      } else if (d[j] == ')' && --depth == 0) {
        i = j + 1;
        return Type1Token{Type1TokenKind::String, 0, {}};
      }
    }
    return std::nullopt;
  }
  // The byte is consumed here because the regular run below would be empty and leave the cursor in
  // place, and callers' loops would never end.
  if (!is_regular(c)) {  // a lone ")" or ">"
    ++i;
    return Type1Token{Type1TokenKind::Regular, 0, d.substr(i - 1, 1)};
  }
  const std::size_t end = run_end(i);
  Type1Token t{Type1TokenKind::Regular, 0, d.substr(i, end - i)};
  i = end;
  return t;
}

Type1BuiltinEncoding read_type1_builtin_encoding(std::string_view program) {
  if (program.size() > 5 && static_cast<unsigned char>(program[0]) == 0x80 && program[1] == 0x01)
    program.remove_prefix(6);
  std::size_t clear_end = std::string_view::npos;
  // Searching by token rather than by substring keeps an "eexec" inside a comment, a string or a
  // name from ending the clear text early.
  for (Type1Cursor cur{program}; auto t = next_type1_token(cur);) {
    if (regular(t, "eexec")) {
      clear_end = static_cast<std::size_t>(t->text.data() - program.data());
      break;
    }
  }
  if (clear_end == std::string_view::npos) return std::nullopt;
  Type1Cursor cur{program.substr(0, clear_end)};
  // Counts the dictionaries open at this point. After "12 dict begin" it is 1, and a nested
  // "begin" makes it 2 until its "end", so an /Encoding key inside a nested dictionary is passed
  // over.
  int depth = 0;
  bool found = false;
  while (auto t = next_type1_token(cur)) {
    if (t->kind == Type1TokenKind::Name && t->text == "Encoding" && depth == 1) {
      found = true;
      break;
    }
    if (regular(t, "begin") || (t->kind == Type1TokenKind::Open && t->bracket == '<')) ++depth;
    else if (regular(t, "end") || (t->kind == Type1TokenKind::Close && t->bracket == '>')) --depth;
  }
  if (!found) return std::nullopt;
  auto t = next_type1_token(cur);
  if (!t || t->kind != Type1TokenKind::Regular) return std::nullopt;
  if (t->text == "StandardEncoding") {
    auto n = next_type1_token(cur);
    if (regular(n, "readonly")) n = next_type1_token(cur);
    if (!regular(n, "def")) return std::nullopt;
    return Type1StandardEncoding{};
  }
  const auto size = type1_integer(t);
  if (!size || *size < 1 || *size > 256 || !regular(next_type1_token(cur), "array")) return std::nullopt;
  // An empty string stands for a code without a glyph, which is also the state each entry starts
  // in.
  std::array<std::string, 256> entries;
  for (;;) {
    t = next_type1_token(cur);
    if (!t) return std::nullopt;
    if (regular(t, "dup")) {
      const auto code = type1_integer(next_type1_token(cur));
      if (!code || *code < 0 || *code > 255) return std::nullopt;
      auto name = next_type1_token(cur);
      if (!name || name->kind != Type1TokenKind::Name) return std::nullopt;
      if (!regular(next_type1_token(cur), "put")) return std::nullopt;
      // A later "dup" for the same code replaces the earlier one, and /.notdef empties the entry
      // again.
      entries[static_cast<std::size_t>(*code)] = name->text == ".notdef" ? std::string() : lossy_utf8(name->text);
    } else if (type1_integer(t)) {
      // The filling loop, as in "0 1 255 {1 index exch /.notdef put} for". Its first integer is
      // already read, so two more must follow. The body isn't run, only checked to contain "put"
      // and no name but /.notdef.
      if (!type1_integer(next_type1_token(cur)) || !type1_integer(next_type1_token(cur))) return std::nullopt;
      if (!open_brace(next_type1_token(cur))) return std::nullopt;
      int level = 1;
      bool put = false, notdef = false;
      while (level > 0) {
        auto p = next_type1_token(cur);
        if (!p) return std::nullopt;
        if (open_brace(p)) ++level;
        else if (p->kind == Type1TokenKind::Close && p->bracket == '}') --level;
        else if (p->kind == Type1TokenKind::Name) {
          if (p->text != ".notdef") return std::nullopt;
          notdef = true;
        } else if (regular(p, "put")) put = true;
      }
      if (!put || !notdef || !regular(next_type1_token(cur), "for")) return std::nullopt;
    } else if (regular(t, "readonly")) {
      continue;
    } else if (regular(t, "def")) {
      break;
    } else {
      return std::nullopt;
    }
  }
  Type1EncodingPairs pairs;
  // Pairs come out in ascending code order. An array without glyphs gives an empty list, which is
  // still a result, unlike nullopt.
  for (std::size_t c = 0; c < 256; ++c)
    if (!entries[c].empty()) pairs.emplace_back(static_cast<std::uint8_t>(c), std::move(entries[c]));
  return pairs;
}

void type1_builtin_encoding(const Document& document, const Object& font, FontProgramCache& cache,
                            BaseEncodingKind& base_encoding, std::unordered_map<std::uint8_t, char32_t>& code_chars,
                            std::unordered_map<std::uint8_t, std::string>& code_texts,
                            std::unordered_set<std::uint8_t>& named_codes) {
  // A base encoding that is already set wins over the program's own.
  if (base_encoding != BaseEncodingKind::None) return;
  if (!named_codes.empty() && code_chars.empty() && code_texts.empty()) return;
  const auto subtype = dict_get(font, "/Subtype").and_then(as_name);
  if (subtype != "Type1" && subtype != "MMType1") return;
  // The program's encoding counts when the font has no /Encoding, or has a dictionary there
  // without /BaseEncoding.
  if (auto enc = dict_lookup(font, "/Encoding")) {
    auto dict = deref_dict(document, enc->value);
    if (!dict || dict_lookup(*dict, "/BaseEncoding")) return;
  }
  auto descriptor = deref_dict(document, dict_get(font, "/FontDescriptor").value_or(Object::newNull()));
  if (!descriptor) return;
  auto file = dict_lookup(*descriptor, "/FontFile");
  // The file must be an indirect object, since its target is the cache key.
  if (!file || !file->reference || !file->target) return;
  // The entry is created before the stream is loaded, so a failed load or parse is remembered too
  // and not tried again for other fonts sharing the file.
  auto [it, fresh] = cache.type1_encodings.try_emplace(*file->target);
  if (fresh) {
    if (auto bytes = load_stream_content(document, *file->target))
      it->second = read_type1_builtin_encoding(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  }
  const Type1BuiltinEncoding& result = it->second;
  if (!result) return;
  if (std::holds_alternative<Type1StandardEncoding>(*result)) {
    base_encoding = BaseEncodingKind::Standard;
    return;
  }
  const auto& pairs = std::get<Type1EncodingPairs>(*result);
  // A copy of the codes named so far, taken before the loop at the end adds more to the same set.
  const std::set<std::uint8_t> excluded(named_codes.begin(), named_codes.end());
  std::optional<std::string> base_font;
  if (auto b = dict_get(font, "/BaseFont").and_then(as_name)) base_font = lossy_utf8(*b);
  auto texts = builtin_code_texts(pairs, excluded, base_font);
  std::array<bool, 256> in_pairs{};
  for (const auto& [c, name] : pairs) in_pairs[c] = true;
  merge_code_texts(std::move(texts), code_chars, code_texts);
  // Codes the program leaves without a glyph are marked as named, except the space. If the program
  // encodes only 65 and nothing was named before, 254 codes are added: all but 32 and 65.
  for (std::size_t c = 0; c < 256; ++c)
    if (c != 0x20 && !in_pairs[c] && !excluded.contains(static_cast<std::uint8_t>(c)))
      named_codes.insert(static_cast<std::uint8_t>(c));
}

}  // namespace pdf_kestrel
