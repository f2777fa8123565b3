#include "store/localdb/ids.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <set>

#include <gtest/gtest.h>

namespace zentrova::store {
namespace {

TEST(NewLocalId, PrefixLengthAndAlphabet) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string id = new_local_id();
    ASSERT_EQ(id.size(), 32u);
    ASSERT_EQ(id.substr(0, 3), "l0c");
    for (char c : id.substr(3)) ASSERT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(NewLocalId, AForkedChildDrawsOtherIdsThanItsParent) {
  (void)new_local_id();  // the buffer is filled before the fork
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string id = new_local_id();
    _exit(write(fds[1], id.data(), id.size()) == static_cast<ssize_t>(id.size()) ? 0 : 1);
  }
  close(fds[1]);
  std::string theirs(32, '\0');
  EXPECT_EQ(read(fds[0], theirs.data(), theirs.size()), 32);
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_NE(theirs, new_local_id());
}

TEST(NewLocalId, EveryCharacterIsEquallyLikely) {
  // A plain "byte % 36" would make a to d about 14% more frequent than the
  // rest; a chi-square test over 290,000 characters sees that at once.
  std::array<long, 128> counts{};
  constexpr int kIds = 10000;
  for (int i = 0; i < kIds; ++i) {
    for (char c : new_local_id().substr(3)) ++counts[static_cast<unsigned char>(c)];
  }
  const double expected = kIds * 29.0 / 36.0;
  double chi2 = 0;
  for (char c : std::string_view("abcdefghijklmnopqrstuvwxyz0123456789")) {
    double d = counts[static_cast<unsigned char>(c)] - expected;
    chi2 += d * d / expected;
  }
  // 35 degrees of freedom: 80 is far beyond the 0.9999 quantile (about 72).
  EXPECT_LT(chi2, 80.0);
}

}  // namespace
}  // namespace zentrova::store
