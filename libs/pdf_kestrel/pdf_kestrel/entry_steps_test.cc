/*
 * Checks merging into a set that already holds page 9: indices 0 and 4 add pages 1 and 5.
 */
#include "pdf_kestrel/entry_steps.h"

#include <gtest/gtest.h>

#include <limits>

namespace pdf_kestrel {
namespace {

TEST(EntrySteps, RequiredPages) {
  std::set<std::uint32_t> pages{9};
  const std::uint32_t indices[] = {0, std::numeric_limits<std::uint32_t>::max(), 4};
  collect_page_numbers(indices, pages);
  EXPECT_EQ(pages, (std::set<std::uint32_t>{1, 5, 9}));
}

}  // namespace
}  // namespace pdf_kestrel
