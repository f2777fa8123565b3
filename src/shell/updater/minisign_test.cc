// Minisign verification against signatures made here with OpenSSL in the
// minisign layout and against files the minisign tool itself writes.
#include "shell/updater/minisign.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "base/base64.h"
#include "shell/updater/semver.h"
#include "shell/updater/test_release.h"
#include "test_support.h"

namespace zentrova::shell::updater {
namespace {

using fixtures::base64_encode;
using fixtures::SigningKey;
using base::base64_decode;

// Goes through the configured form, so every test using it also passes the outer Base64 layer and
// the key-file parser. A key that does not parse is a broken fixture, as the result is
// dereferenced either way.
MinisignPublicKey key_of(const SigningKey& k) {
  auto key = decode_configured_public_key(k.configured_pubkey());
  EXPECT_TRUE(key.has_value()) << key.error();
  return *key;
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces line `index` (0-based) of a signature file.
std::string with_line(std::string_view file, std::size_t index, std::string_view line) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < file.size()) {
    auto end = file.find('\n', start);
    // For a last line without a newline, `end` is npos and the count is huge; substr clamps it to
    // the end of the text.
    lines.emplace_back(file.substr(start, end - start));
    start = end == std::string_view::npos ? file.size() : end + 1;
  }
  // at() throws if the file has no such line, so a wrong index cannot pass unnoticed. The rebuilt
  // file ends each line with "\n", whatever the input ended with.
  lines.at(index) = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

TEST(Minisign, PrehashedAndLegacySignaturesVerifyAndCatchEveryChange) {
  // Two separate keys: `signer` makes the valid signatures, `other` the ones that must be turned
  // away by key id.
  SigningKey signer, other;
  auto key = key_of(signer);
  const std::string data = "package bytes \x01\x02\x03";
  for (bool prehashed : {true, false}) {
    SCOPED_TRACE(prehashed ? "ED" : "Ed");
    auto sig = signer.sign(data, prehashed);
    EXPECT_TRUE(verify_minisign(key, data, sig).has_value());
    // CRLF line ends, as a file edited on another system has them.
    std::string crlf;
    // The carriage return must be stripped from the trusted comment as well as from the Base64
    // lines, because a stray "\r" in the signed text would break the global signature.
    for (char c : sig) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_TRUE(verify_minisign(key, data, crlf).has_value());

    EXPECT_EQ(verify_minisign(key, data + "x", sig).error(), kSignatureVerificationFailed);
    EXPECT_EQ(verify_minisign(key, data, other.sign(data, prehashed)).error(), kSignatureFromOtherKey);
    // A swapped trusted comment breaks the global signature only.
    EXPECT_EQ(verify_minisign(key, data, with_line(sig, 2, "trusted comment: timestamp:1\tfile:evil")).error(),
              kSignatureVerificationFailed);
  }
  // The other key's id with this key's signature bytes: the id is checked first.
  EXPECT_EQ(verify_minisign(key_of(other), data, signer.sign(data)).error(), kSignatureFromOtherKey);
}

TEST(Minisign, FilesThatAreNoSignatureSayWhy) {
  SigningKey signer;
  auto key = key_of(signer);
  auto sig = signer.sign("data");
  std::string second_line = sig.substr(sig.find('\n') + 1);
  std::string blob = *base64_decode(second_line.substr(0, second_line.find('\n')));
  // Changes one byte of the algorithm and keeps the length at 74, so the blob passes the size
  // check and fails on the algorithm itself.
  std::string unknown_algorithm = blob;
  unknown_algorithm[0] = 'X';
  // Each file has one defect and otherwise keeps the valid lines. For the last case, rfind starts
  // before the final newline and so finds the one that ends the third line; the cut after it
  // leaves three whole lines.
  struct Case {
    const char* name;
    std::string file;
  } cases[] = {
      {"empty", ""},
      {"no untrusted comment", with_line(sig, 0, "comment: x")},
      {"signature line not Base64", with_line(sig, 1, "!!!!")},
      {"signature line too short", with_line(sig, 1, base64_encode("EDshort"))},
      {"unknown algorithm", with_line(sig, 1, base64_encode(unknown_algorithm))},
      {"no trusted comment", with_line(sig, 2, "comment: x")},
      {"no global signature", sig.substr(0, sig.rfind('\n', sig.size() - 2) + 1)},
  };
  for (const auto& c : cases) {
    // Uses the very data that was signed, so only the file's form can be the cause of the error.
    auto r = verify_minisign(key, "data", c.file);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_TRUE(r.error().starts_with("the update signature is not a minisign signature: ")) << c.name << ": "
                                                                                             << r.error();
  }
}

TEST(Minisign, ConfiguredKeyIsBase64OfTheKeyFile) {
  SigningKey signer;
  auto file = signer.public_key_file();
  auto key = decode_configured_public_key(base64_encode(file));
  ASSERT_TRUE(key.has_value()) << key.error();
  EXPECT_EQ(key->key_id, signer.key_id());

  // The cases fail at successive layers: the outer Base64, the missing comment line, the key
  // blob's size, then its algorithm. The last blob is 2 + 40 = 42 bytes, the right size for a key,
  // so only its tag is wrong.
  const std::pair<const char*, std::string> bad[] = {
      {"not Base64", "not base64!"},
      {"the key line itself", base64_encode(file.substr(file.find('\n') + 1))},
      {"a key line that is no key", base64_encode("untrusted comment: k\nRWRzaG9ydA==\n")},
      {"not an Ed25519 key", base64_encode("untrusted comment: k\n" + base64_encode(std::string("Xx") + std::string(40, 'a')) + "\n")},
  };
  for (const auto& [name, text] : bad) {
    auto r = decode_configured_public_key(text);
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_TRUE(r.error().starts_with("invalid updater public key: ")) << name << ": " << r.error();
  }
}

TEST(Minisign, Base64DecodingIsStrict) {
  EXPECT_EQ(base64_decode(""), std::string());
  EXPECT_EQ(base64_decode("Zg=="), std::string("f"));
  EXPECT_EQ(base64_decode("Zm8="), std::string("fo"));
  EXPECT_EQ(base64_decode("Zm9v"), std::string("foo"));
  // Covers the two symbols of the standard alphabet: 62, 63, 62, 63 in six-bit groups regroup to
  // the bytes fb ff bf.
  EXPECT_EQ(base64_decode("+/+/"), std::string("\xfb\xff\xbf"));
  // "Zh==" has correct padding but a nonzero leftover bit: "g" is 100000 and "h" is 100001, and
  // only the top two bits belong to the byte. Accepting it would give "f" two spellings. "Zm9-"
  // uses the URL alphabet, which is refused too.
  for (const char* bad : {"Zg=", "Z===", "Zg==Zm9v", "Zm9v\n", " Zm9v", "Zm=v", "Zm9-", "Zh=="})
    EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
}

// Signature files as the minisign tool writes them, prehashed by default and
// legacy with -l; keys without a password (-W).
TEST(Minisign, FilesWrittenByTheMinisignTool) {
  test::TempDataDir dir;
  auto p = [&](const char* name) { return (dir.path() / name).string(); };
  auto run = [](const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); };
  // Needs the minisign program on the PATH; without it the test fails here rather than being
  // skipped.
  ASSERT_EQ(run(fmt::format("minisign -G -W -p {} -s {}", p("a.pub"), p("a.key"))), 0) << "minisign is missing";
  ASSERT_EQ(run(fmt::format("minisign -G -W -p {} -s {}", p("b.pub"), p("b.key"))), 0);
  std::string data(100000, '\0');
  // Since 7 and 256 share no factor, the pattern runs through all 256 byte values, zero bytes and
  // newlines among them, before it repeats.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 % 256);
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before minisign reads it.
  std::ofstream(p("pkg"), std::ios::binary) << data;
  ASSERT_EQ(run(fmt::format("minisign -S -s {} -m {} -x {}", p("a.key"), p("pkg"), p("pkg.ED"))), 0);
  // This name differs from the prehashed one only in case, so the directory must be on a
  // case-sensitive file system for both files to exist.
  ASSERT_EQ(run(fmt::format("minisign -S -l -s {} -m {} -x {} -t 'release 2.0.0'", p("a.key"), p("pkg"), p("pkg.Ed"))), 0);

  // The tool writes a plain key file, so it is wrapped in Base64 here to give the configured form.
  auto a = decode_configured_public_key(base64_encode(read_file(p("a.pub"))));
  auto b = decode_configured_public_key(base64_encode(read_file(p("b.pub"))));
  ASSERT_TRUE(a && b);
  for (const char* sig_name : {"pkg.ED", "pkg.Ed"}) {
    SCOPED_TRACE(sig_name);
    auto sig = read_file(p(sig_name));
    EXPECT_EQ(sig.substr(0, 19), "untrusted comment: ");
    EXPECT_TRUE(verify_minisign(*a, data, sig).has_value());
    EXPECT_EQ(verify_minisign(*a, data.substr(1), sig).error(), kSignatureVerificationFailed);
    EXPECT_EQ(verify_minisign(*b, data, sig).error(), kSignatureFromOtherKey);
  }
}

// Comparing neighbours is enough to pin the order. The pairs include numeric identifiers below
// alphabetic ones (alpha.1 < alpha.beta), numbers compared by value (beta.2 < beta.11, 1.2.0 <
// 1.10.0) and a pre-release below its release.
TEST(SemVer, PrecedenceFollowsSemanticVersioning) {
  // Each is lower than the next.
  const char* ordered[] = {"0.9.9",       "1.0.0-alpha",      "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                           "1.0.0-beta.2", "1.0.0-beta.11",   "1.0.0-rc.1",    "1.0.0",            "1.0.1",
                           "1.2.0",       "1.10.0",           "2026.11.1",     "2026.11.2"};
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    auto lo = SemVer::parse(ordered[i]), hi = SemVer::parse(ordered[i + 1]);
    ASSERT_TRUE(lo && hi) << ordered[i] << " " << ordered[i + 1];
    EXPECT_LT(*lo, *hi) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_GT(*hi, *lo);
  }
  // Build metadata does not take part in comparison, though to_string keeps it. A leading "v" is
  // accepted by parse and gone from the output.
  EXPECT_EQ(*SemVer::parse("1.0.0+build.5"), *SemVer::parse("1.0.0"));
  EXPECT_EQ(*SemVer::parse("v1.2.3"), *SemVer::parse("1.2.3"));
  EXPECT_EQ(SemVer::parse("v1.2.3-rc.1+b")->to_string(), "1.2.3-rc.1+b");
  // The last entry has valid form but its major number is larger than 64 bits can hold, so it must
  // be refused rather than wrap round to a small version.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "1.2.x", "1.2.3-a..b",
                          " 1.2.3", "99999999999999999999.0.0"})
    EXPECT_FALSE(SemVer::parse(bad).has_value()) << bad;
}

}  // namespace
}  // namespace zentrova::shell::updater
