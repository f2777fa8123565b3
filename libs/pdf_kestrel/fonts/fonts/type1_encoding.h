#pragma once
// The built-in encoding of an embedded Type 1 program: the clear text before
// "eexec" is tokenized (nothing is executed) to find /Encoding as
// StandardEncoding or as an array filled by "dup code /name put".

#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "fonts/embedded_programs.h"
#include "pdf_kestrel/fonts/base_encodings.h"

namespace pdf_kestrel {

enum class Type1TokenKind : std::uint8_t { Name, Regular, Open, Close, String };

struct Type1Token {
  Type1TokenKind kind = Type1TokenKind::Regular;
  char bracket = 0;       // Open and Close: '[', '{', '<' or ']', '}', '>'
  std::string_view text;  // Name (after the slash) and Regular
};

struct Type1Cursor {
  std::string_view data;
  std::size_t at = 0;
};
std::optional<Type1Token> next_type1_token(Type1Cursor& cursor);

// Reads a program's clear text (a PFB header is skipped).
Type1BuiltinEncoding read_type1_builtin_encoding(std::string_view program);

// Folds the font's embedded Type 1 encoding into a simple-font table's fields.
void type1_builtin_encoding(const Document& document, const Object& font, FontProgramCache& cache,
                            BaseEncodingKind& base_encoding, std::unordered_map<std::uint8_t, char32_t>& code_chars,
                            std::unordered_map<std::uint8_t, std::string>& code_texts,
                            std::unordered_set<std::uint8_t>& named_codes);

}  // namespace pdf_kestrel
