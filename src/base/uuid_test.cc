/*
 * Draws a thousand ids and checks the length, dashes, version and variant digits and lower-case
 * hex of each, while a set catches a repeat.
 */
#include "base/uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace zentrova::base {
namespace {

TEST(RandomUuid, HasTheVersionFourShapeAndDoesNotRepeat) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string id = random_uuid_v4();
    ASSERT_EQ(id.size(), 36u);
    for (std::size_t k : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[k], '-') << id;
    EXPECT_EQ(id[14], '4') << id;
    // The variant's top bits are 10, leaving 8 to b.
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    for (char c : id) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << id;
    EXPECT_TRUE(seen.insert(id).second) << id;
  }
}

}  // namespace
}  // namespace zentrova::base
