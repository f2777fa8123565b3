/*
 * Checks the address ranges, the URL check and the pinning entries with tables of cases, each
 * looped over with the failing input in the message. Resolvers are lambdas with fixed answers, so
 * no test depends on real name lookups. URL parsing does run through libcurl, which makes its
 * handling of odd host spellings part of what is tested.
 */
#include "commands/browser/addresses.h"

#include <map>

#include <gtest/gtest.h>

namespace zentrova::commands::browser {
namespace {

TEST(PublicAddress, EveryInnerRangeAndItsIpv6FormsAreRefused) {
  struct Case {
    const char* ip;
    bool is_public;
  } cases[] = {
      {"8.8.8.8", true},          {"93.184.216.34", true},   {"2606:4700::1111", true},
      {"127.0.0.1", false},       {"127.255.0.9", false},    {"0.0.0.0", false},
      {"10.1.2.3", false},        {"172.16.0.1", false},     {"172.31.255.255", false},
      {"172.32.0.1", true},       {"192.168.1.1", false},    {"169.254.169.254", false},
      {"100.64.0.1", false},      {"100.127.255.255", false}, {"100.128.0.1", true},
      {"224.0.0.1", false},       {"239.255.255.250", false}, {"255.255.255.255", false},
      {"240.0.0.1", false},       {"192.0.2.1", false},      {"198.18.0.1", false},
      {"::", false},              {"::1", false},            {"fe80::1", false},
      {"febf::1", false},         {"fc00::1", false},        {"fd12:3456::1", false},
      {"ff02::1", false},         {"::ffff:127.0.0.1", false}, {"::ffff:7f00:1", false},
      {"::ffff:10.0.0.1", false}, {"::ffff:8.8.8.8", true},  {"::127.0.0.1", false},
      {"64:ff9b::a9fe:a9fe", false}, {"64:ff9b::808:808", true}, {"2002:7f00:1::", false},
      {"2001:db8::1", false},     {"not an address", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_public_address(c.ip), c.is_public) << c.ip;
}

// Names count by all their addresses; literals by themselves, in whatever
// form the URL writes them.
TEST(PublicUrl, NamesAreResolvedAndEveryAddressChecked) {
  std::map<std::string, std::vector<std::string>> names = {
      {"public.test", {"93.184.216.34"}},
      {"inside.test", {"127.0.0.1"}},
      {"mixed.test", {"93.184.216.34", "10.0.0.5"}},
      {"v6.test", {"2606:4700::1111"}},
  };
  // Captured by reference and raised on each call, including those for unknown names, so the total
  // can be compared after the loop.
  int lookups = 0;
  Resolver resolve = [&](const std::string& host) -> std::expected<std::vector<std::string>, std::string> {
    ++lookups;
    auto it = names.find(host);
    if (it == names.end()) return std::unexpected("could not resolve " + host);
    return it->second;
  };
  struct Case {
    std::string url;
    std::string error;  // empty: passes
    std::vector<std::string> pins;
  } cases[] = {
      {"https://public.test/a", "", {"public.test:443:93.184.216.34"}},
      {"http://v6.test:8080/", "", {"v6.test:8080:[2606:4700::1111]"}},
      {"http://inside.test/", std::string(kNotPublic), {}},
      {"http://mixed.test/", std::string(kNotPublic), {}},
      {"http://nowhere.test/", "could not resolve nowhere.test", {}},
      {"http://93.184.216.34/", "", {}},
      {"http://127.0.0.1:9/", std::string(kNotPublic), {}},
      {"http://127.1/", std::string(kNotPublic), {}},
      {"http://0x7f000001/", std::string(kNotPublic), {}},
      {"http://[::1]/", std::string(kNotPublic), {}},
      {"http://[::ffff:127.0.0.1]/", std::string(kNotPublic), {}},
      {"http://[fe80::1%25eth0]/", std::string(kNotPublic), {}},
      {"http://127.0.0.1@public.test/", "", {"public.test:80:93.184.216.34"}},
      {"http://public.test@127.0.0.1/", std::string(kNotPublic), {}},
      {"file:///etc/passwd", std::string(kNotPublic), {}},
  };
  for (const auto& c : cases) {
    auto got = check_public_url(c.url, resolve);
    if (c.error.empty()) {
      // The message is evaluated only when the assertion fails, so error() is never called on a
      // result that holds a value.
      ASSERT_TRUE(got) << c.url << ": " << got.error();
      EXPECT_EQ(pinned_entries(*got), c.pins) << c.url;
    } else {
      ASSERT_FALSE(got) << c.url;
      EXPECT_EQ(got.error(), c.error) << c.url;
    }
  }
  // Six rows have a name as host: public.test twice, once behind user info, and v6, inside, mixed
  // and nowhere once each. The file URL is refused by its scheme before any lookup.
  EXPECT_EQ(lookups, 6);  // literals never go to the resolver
}

// A development run's own pages pass by their exact address and port; the
// same address on another port, or a name that resolves to it, does not.
TEST(PublicUrl, OnlyTheListedAddressAndPortAreLetThrough) {
  Resolver resolve = [](const std::string&) -> std::expected<std::vector<std::string>, std::string> {
    return std::vector<std::string>{"127.0.0.1"};
  };
  // Two entries with different ports show that address and port count as a pair: [::1]:41234
  // combines one entry's address with the other's port and fails.
  const LetThrough let_through{"127.0.0.1:41234", "[::1]:8080"};
  const std::pair<std::string, bool> cases[] = {
      {"http://127.0.0.1:41234/form", true},
      {"http://[::1]:8080/", true},
      {"http://127.0.0.1:41235/", false},
      {"http://127.0.0.1/", false},
      {"http://[::1]:41234/", false},
      {"http://inside.test:41234/", false},
      {"http://0x7f000001:41234/", true},  // the same address in another form
  };
  // Only the verdict is compared, so a refusal for any reason satisfies a false row.
  for (const auto& [url, passes] : cases)
    EXPECT_EQ(check_public_url(url, resolve, is_public_address, let_through).has_value(), passes) << url;
}

}  // namespace
}  // namespace zentrova::commands::browser
