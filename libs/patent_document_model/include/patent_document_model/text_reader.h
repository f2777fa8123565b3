#pragma once
// Our own JSON reader, kept on purpose: the document errors name the exact
// position and path of the first failing value in fixed texts, which neither
// the JSON library nor simdjson gives, and the records are read without a tree.
//
// The pull reader over JSON text. It reads one value at a time straight into
// typed records; there is no value tree in between. Every read returns false
// on failure and leaves the first error, its position and the path of the
// failing value in the reader; nothing throws.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "patent_document_model/error.h"
#include "patent_document_model/values.h"

namespace pdm {

// A JSON number as the text gives it (before any normalisation).
using JsonNumber = LenientNumber;
// "integer `5`" / "floating point `2.5`"
std::string found_number(const JsonNumber& n);

class TextReader {
 public:
  static constexpr int kNestingBudget = 128;

  explicit TextReader(std::string_view text) noexcept
      : b_(reinterpret_cast<const unsigned char*>(text.data())), n_(text.size()) {
    frames_.resize(32);
  }

  // --- state -------------------------------------------------------------
  bool failed() const noexcept { return failed_; }
  std::size_t index() const noexcept { return i_; }
  std::size_t size() const noexcept { return n_; }
  // The error with its position; valid once failed().
  ReaderError error() const;
  // The recorded path; empty when the failure lay at the top level.
  const FieldPath& path() const noexcept { return path_; }

  // --- bytes -------------------------------------------------------------
  // Skips JSON white space; the next byte, or -1 at the end of the text.
  int peek_ws() noexcept {
    while (i_ < n_) {
      unsigned char c = b_[i_];
      if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
        ++i_;
        continue;
      }
      return c;
    }
    return -1;
  }
  int peek() const noexcept { return i_ < n_ ? b_[i_] : -1; }
  void eat() noexcept { ++i_; }

  // --- failures ----------------------------------------------------------
  // Positioned just past the byte being looked at (the text's end at EOF).
  bool fail_peek(std::string message);
  // Positioned at the current index (just past what was consumed).
  bool fail_here(std::string message);
  // Without a position; the enclosing value gives it one when it is left.
  bool fail_unplaced(std::string message);
  // Gives an unplaced error the current index.
  void place() noexcept {
    if (failed_ && !placed_) {
      err_index_ = i_;
      placed_ = true;
    }
  }
  // An unplaced error raised inside a container takes the index reached
  // after skipping white space and the container's closing byte.
  void place_after_close(char close) noexcept {
    if (failed_ && !placed_) {
      if (peek_ws() == close) eat();
      place();
    }
  }
  // "invalid type: <found>, expected <expected>" for the value at the
  // current byte (already past white space). Reads a refused scalar to its
  // end; refuses an array or object without entering it.
  bool fail_invalid_type(std::string_view expected);

  // --- path --------------------------------------------------------------
  void push_member(std::string_view key, bool key_is_scratch) {
    if (key_is_scratch) {
      // The scratch buffer is reused by the next string; keep a copy.
      owned_.push_back(std::make_unique<std::string>(key));
      key = *owned_.back();
    }
    push_frame({PathSegment::Kind::member, key_is_scratch, 0, key});
  }
  void push_word(std::string_view word, bool word_is_scratch) {
    push_member(word, word_is_scratch);
    frames_[frame_count_ - 1].kind = PathSegment::Kind::word;
  }
  void push_element(std::size_t index) { push_frame({PathSegment::Kind::element, false, index, {}}); }
  void push_unreadable_key() { push_frame({PathSegment::Kind::unreadable_key, false, 0, {}}); }
  void pop() noexcept {
    if (frames_[--frame_count_].owned) owned_.pop_back();
  }

  // --- nesting -----------------------------------------------------------
  // Takes one level for the container at the current byte, which is then
  // consumed. Fails with "recursion limit exceeded".
  bool enter() {
    if (--depth_ == 0) {
      ++depth_;
      return fail_peek("recursion limit exceeded");
    }
    eat();
    return true;
  }
  void leave() noexcept { ++depth_; }
  int depth_left() const noexcept { return depth_; }

  // --- tokens ------------------------------------------------------------
  // At an opening quote: reads the string, escapes resolved. `out` points
  // into the text when the string has no escapes, else into a scratch
  // buffer that the next string read overwrites; `in_scratch` says which.
  bool read_str(std::string_view& out, bool& in_scratch);
  // Checks the rest of a literal after its first byte.
  bool read_ident(const char* rest);
  // At '-' or a digit: reads a number.
  bool read_number(JsonNumber& out);

  // Object members. After '{': gives 1 with a key, 0 at the closing brace
  // (not consumed) or -1 on failure.
  int next_key(bool& first, std::string_view& key, bool& in_scratch) {
    // Most documents are written without white space: a key's quote right
    // after the brace or the comma is read without the general checks.
    if (n_ - i_ >= 2) {
      const unsigned char c = b_[i_];
      if (c == ',' && !first && b_[i_ + 1] == '"') {
        ++i_;
        return read_key(key, in_scratch);
      }
      if (c == '"' && first) {
        first = false;
        return read_key(key, in_scratch);
      }
    }
    return next_key_spaced(first, key, in_scratch);
  }
  bool expect_colon() {
    if (i_ < n_ && b_[i_] == ':') {
      ++i_;
      return true;
    }
    return expect_colon_spaced();
  }
  // Array elements. After '[': gives 1 when an element follows, 0 at the
  // closing bracket (not consumed) or -1 on failure.
  int next_element(bool& first);
  // After the last element a positional record wants: the array must close.
  bool end_positional();

  // --- typed values --------------------------------------------------------
  bool read_string(std::string& out);
  // As read_string, the text valid until the next string is read.
  bool read_string_view(std::string_view& out);
  bool read_bool(bool& out);
  bool read_u8(std::uint8_t& out);
  bool read_u32(std::uint32_t& out);
  bool read_i64(std::int64_t& out);
  bool read_f64(double& out);
  // Optional values: 1 when the literal null was read, 0 when another value
  // follows, -1 on failure.
  int take_null();
  // Reads and discards any JSON value.
  bool skip_value();

 private:
  struct Frame {
    PathSegment::Kind kind;
    bool owned;  // text lives in owned_
    std::size_t index;
    std::string_view text;
  };
  // Paths change at every member and element, so a push is a store into a
  // stack that only grows.
  [[gnu::always_inline]] void push_frame(const Frame& f) {
    if (frame_count_ == frames_.size()) [[unlikely]]
      frames_.resize(frames_.size() * 2);
    frames_[frame_count_++] = f;
  }
  int read_key(std::string_view& key, bool& in_scratch) {
    reading_key_ = true;
    const bool ok = read_str(key, in_scratch);
    reading_key_ = false;
    return ok ? 1 : -1;
  }
  int next_key_spaced(bool& first, std::string_view& key, bool& in_scratch);
  bool expect_colon_spaced();
  bool fail_at(std::size_t index, bool placed, std::string message);
  bool parse_escape(std::string& scratch);
  bool parse_hex4(std::uint16_t& out);
  bool read_number_digits(bool positive, JsonNumber& out, std::size_t start);
  bool read_unsigned_value(std::uint64_t max, std::string_view expected, std::uint64_t& out);

  const unsigned char* b_;
  std::size_t n_;
  std::size_t i_ = 0;
  int depth_ = kNestingBudget;
  bool failed_ = false;
  bool placed_ = false;
  std::size_t err_index_ = 0;
  std::string message_;
  std::vector<Frame> frames_;  // the first frame_count_ are the path
  std::size_t frame_count_ = 0;
  // A key is being read: a failure's path ends in an unreadable key.
  bool reading_key_ = false;
  std::vector<std::unique_ptr<std::string>> owned_;  // stable copies of escaped keys
  FieldPath path_;
  std::string scratch_;
};

}  // namespace pdm
