#include "pdf_kestrel/width_map.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace pdf_kestrel {
namespace {

std::vector<std::pair<std::uint16_t, std::uint16_t>> entries(const WidthMap& m) {
  return {m.begin(), m.end()};
}

// Copies read the entries of the map they came from, in its order; a write to one copy, or a
// clear, changes that copy alone, whichever copy it is.
TEST(WidthMap, CopiesShareEntriesUntilOneIsWritten) {
  WidthMap original;
  for (std::uint16_t code = 0; code < 300; ++code) original[code] = static_cast<std::uint16_t>(1000 - code);
  const auto before = entries(original);

  WidthMap copy = original;
  WidthMap second = copy;
  EXPECT_EQ(entries(copy), before);
  EXPECT_TRUE(copy == original);

  copy[7] = 1;      // an entry changed
  second[400] = 2;  // an entry added
  EXPECT_EQ(entries(original), before);
  EXPECT_EQ(copy.at(7), 1);
  EXPECT_EQ(original.at(7), 993);
  EXPECT_FALSE(original.contains(400));
  EXPECT_EQ(second.size(), 301u);
  EXPECT_FALSE(copy == original);

  WidthMap cleared = original;
  cleared.clear();
  EXPECT_TRUE(cleared.empty());
  EXPECT_EQ(cleared.find(7), cleared.end());
  EXPECT_EQ(entries(original), before);

  original[0] = 5;  // the last holder of its map writes in place
  EXPECT_EQ(original.at(0), 5);
  EXPECT_EQ(copy.at(0), 1000);
}

TEST(WidthMap, AnEmptyMapReadsAsEmpty) {
  const WidthMap none;
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.size(), 0u);
  EXPECT_EQ(none.begin(), none.end());
  EXPECT_FALSE(none.contains(32));
  EXPECT_TRUE(none == WidthMap{});
}

}  // namespace
}  // namespace pdf_kestrel
