#include "base/line_splitter.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zentrova::base {
namespace {

// Feeds `input` in pieces of `step` bytes to a splitter that keeps lines of
// at most 8 bytes; answers every line given out, the last one included.
std::vector<std::string> split(const std::string& input, std::size_t step) {
  LineSplitter lines(8, "<cut>");
  std::vector<std::string> out;
  for (std::size_t i = 0; i < input.size(); i += step)
    lines.feed(std::string_view(input).substr(i, step), [&](std::string_view l) {
      out.emplace_back(l);
      return true;
    });
  if (auto rest = lines.take_rest()) out.push_back(*rest);
  return out;
}

// Every case whole, byte by byte and in pieces of 3: where a read ends must
// never change the lines.
TEST(LineSplitter, CutsLinesOverTheLimitAndGoesOnWithTheNext) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"lines within the limit", "a\r\nbc\n12345678\n", {"a", "bc", "12345678"}},
      {"eight bytes and the CR before LF", "12345678\r\nz\n", {"12345678", "z"}},
      {"a CR inside a line", "a\rb\n", {"a\rb"}},
      {"one byte over", "123456789\nnext\n", {"12345678<cut>", "next"}},
      {"far over, the next whole", std::string(10000, 'x') + "\nnext\n", {"xxxxxxxx<cut>", "next"}},
      {"nine bytes ending in CR", "12345678\r9\nz\n", {"12345678<cut>", "z"}},
      {"cut before a character it would split", "1234567\xc3\xa9zz\nok\n", {"1234567<cut>", "ok"}},
      {"over the limit at the end of the stream", "123456789012", {"12345678<cut>"}},
      {"over the limit, then the stream ends", std::string(20, 'y') + "\n", {"yyyyyyyy<cut>"}},
      {"a last line within the limit", "a\nlast", {"a", "last"}},
  };
  for (const auto& c : cases)
    for (std::size_t step : {c.input.size(), std::size_t{1}, std::size_t{3}})
      EXPECT_EQ(split(c.input, step), c.lines) << c.name << ", pieces of " << step;
}

TEST(LineSplitter, HoldsNoMoreThanTheLimitOfALongLine) {
  LineSplitter lines(1024, "~");
  std::vector<std::string> out;
  std::string chunk(65536, 'q');
  for (int i = 0; i < 64; ++i)
    lines.feed(chunk, [&](std::string_view l) {
      out.emplace_back(l);
      return true;
    });
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], std::string(1024, 'q') + "~");
  // Dropping the rest of the long line: nothing is held for it.
  EXPECT_FALSE(lines.take_rest());
}

TEST(LineSplitter, StopsWhenTheReceiverRefuses) {
  LineSplitter lines;
  int calls = 0;
  EXPECT_FALSE(lines.feed("a\nb\nc\n", [&](std::string_view) { return ++calls < 2; }));
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace zentrova::base
