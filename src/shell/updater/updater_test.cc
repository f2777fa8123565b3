// The updater against a release server on 127.0.0.1 over TLS, trusted through
// the test-only certificate authority setting; manifests, downloads and
// installation.
#include "shell/updater/updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "shell/updater/minisign.h"
#include "shell/updater/test_release.h"
#include "test_support.h"

namespace zentrova::shell::updater {
namespace {

using fixtures::base64_encode;
using fixtures::ReleaseServer;
using fixtures::Route;
using fixtures::SigningKey;

// The endpoint template in settings() has to fill to exactly this path, with `linux` for the
// target and `x86_64` for the architecture. Otherwise the checks ask for a route that no test has
// set.
constexpr const char* kManifestPath = "/desktop/linux-x86_64/latest.json";

// Reads in binary mode, so the bytes come back as they are. A file that cannot be opened gives an
// empty string, not an error, so callers compare the result with real content.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// 200000 bytes that repeat every 251, because 251 is prime and shares no factor with 31: byte 0 is
// 0, byte 1 is 31, byte 9 is 279 - 251 = 28. Zero bytes turn up from the very start, so code that
// treated the package as a C string would cut it short and fail the comparisons.
std::string package_bytes() {
  std::string s(200000, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 31 % 251);
  return s;
}

// Tests change the served routes and their own copy of the settings, then run a check. The test
// framework makes a new fixture object for every test, so routes and hit counts do not carry over.
class UpdaterTest : public ::testing::Test {
 protected:
  // Must stay ahead of `server`, which is built from this folder's path. Members are built in the
  // order they are declared and destroyed in reverse, so the folder also outlives the server.
  test::TempDataDir dir;
  ReleaseServer server{dir.path()};
  SigningKey key;
  std::string package = package_bytes();

  // Returns a fresh copy, so a test can change one field without touching the next call's result.
  // The bundle type is left `unknown`, which install() refuses; the install tests set their own.
  UpdaterSettings settings() const {
    UpdaterSettings s;
    s.endpoints = {server.url("/desktop/{{target}}-{{arch}}/latest.json")};
    s.pubkey = key.configured_pubkey();
    s.current_version = "1.0.0";
    // Without this authority the TLS connection to the local server fails before a request gets
    // through, as the untrusted case further down shows.
    s.extra_ca_file = server.ca_file();
    return s;
  }
  // A flat manifest offering `version`, its package signed with `signature`.
  void offer(std::string_view version, const std::string& signature_file) {
    // Puts the genuine package on its route. A test that wants to serve something else there has
    // to set the route again after calling offer(), not before.
    server.set("/pkg/app.AppImage", Route{200, package, "application/octet-stream"});
    // The signature is passed on without a check against the package or the version, which lets
    // tests offer releases whose signature does not fit. Base64 is applied here, so callers pass
    // the text of the signature file itself.
    nlohmann::json manifest{{"version", version},
                            {"notes", "fixes"},
                            {"pub_date", "2026-11-02T10:00:00Z"},
                            {"url", server.url("/pkg/app.AppImage")},
                            {"signature", base64_encode(signature_file)}};
    server.set(kManifestPath, Route{200, manifest.dump()});
  }
  // Errors from build() and from check() come out in the same place, so a test that expects a
  // failure compares the text to know which step refused.
  std::expected<std::optional<Update>, std::string> check(const UpdaterSettings& s) const {
    auto u = Updater::build(s);
    if (!u) return std::unexpected(u.error());
    return u->check();
  }
};

TEST_F(UpdaterTest, NoContentIsNoUpdateAndANewerReleaseIsOne) {
  // 204 is a successful answer without an update, so the result below holds a value whose inner
  // optional is empty.
  server.set(kManifestPath, Route{204, "", "text/plain"});
  auto none = check(settings());
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(server.last_accept(kManifestPath), "application/json");

  // The manifest says `v1.2.0` while the signature names `1.2.0`. The offered version is expected
  // without its leading `v`, and that shorter form is what the signature's version has to equal in
  // the download below.
  offer("v1.2.0", key.sign_release(package, "app.AppImage", "1.2.0"));
  auto found = check(settings());
  // Two layers are opened here: the outer one is empty of a value when the check failed, the inner
  // one when there is no update. Both must be tested before `**found` reaches the Update.
  ASSERT_TRUE(found && *found) << (found ? "none" : found.error());
  const Update& u = **found;
  EXPECT_EQ(u.version, "1.2.0");
  EXPECT_EQ(u.notes, "fixes");
  EXPECT_EQ(u.pub_date, "2026-11-02T10:00:00Z");
  EXPECT_EQ(u.download_url, server.url("/pkg/app.AppImage"));

  auto bytes = download(u);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  EXPECT_EQ(*bytes, package);
  EXPECT_EQ(server.last_accept("/pkg/app.AppImage"), "application/octet-stream");

  // Equal, lower, and a pre-release of the running version: `1.0.0-rc.1` ranks below `1.0.0` in
  // semantic versioning, so it must not be offered as newer. The signature plays no part, since
  // nothing is downloaded.
  for (const char* same_or_older : {"1.0.0", "0.9.0", "1.0.0-rc.1"}) {
    offer(same_or_older, key.sign(package));
    auto r = check(settings());
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_FALSE(r->has_value()) << same_or_older;
  }
}

TEST_F(UpdaterTest, DownloadsAreVerifiedAgainstTheConfiguredKey) {
  SigningKey other;
  // An empty `error` means the download must succeed. The tampered package swaps byte 1000, which
  // is 31000 % 251 = 127, for `x`, which is 120. The byte therefore really changes while the
  // length stays 200000, so only the signature can give it away.
  struct Case {
    const char* name;
    std::string signature;
    std::string served;
    std::string error;
  } cases[] = {
      {"legacy signature", key.sign_release(package, "app.AppImage", "2.0.0", false), package, ""},
      {"another key", other.sign_release(package, "app.AppImage", "2.0.0"), package, std::string(kSignatureFromOtherKey)},
      {"tampered package", key.sign_release(package, "app.AppImage", "2.0.0"), package.substr(0, 1000) + "x" + package.substr(1001),
       std::string(kSignatureVerificationFailed)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    offer("2.0.0", c.signature);
    // Replaces the package that offer() has just put on this route, so the signature in the
    // manifest and the bytes served can differ.
    server.set("/pkg/app.AppImage", Route{200, c.served, "application/octet-stream"});
    auto found = check(settings());
    ASSERT_TRUE(found && *found);
    auto bytes = download(**found);
    if (c.error.empty()) {
      EXPECT_TRUE(bytes.has_value()) << bytes.error();
    } else {
      ASSERT_FALSE(bytes.has_value());
      EXPECT_EQ(bytes.error(), c.error);
    }
  }
  // The signature is good here, so the failure comes from the HTTP status. The body of an error
  // answer is not taken for a package.
  offer("2.0.0", key.sign_release(package, "app.AppImage", "2.0.0"));
  server.set("/pkg/app.AppImage", Route{404, "gone", "text/plain"});
  auto found = check(settings());
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(download(**found).error(), "Download request failed with status: 404 Not Found");
}

// A signature binds the release it was made for: a genuine package of
// another version or file is not accepted in place of the offered one.
TEST_F(UpdaterTest, ThePackageMustBeSignedForTheOfferedFileAndVersion) {
  struct Case {
    const char* name;
    std::string signature;
    bool accepted;
  } cases[] = {
      {"the offered release", key.sign_release(package, "app.AppImage", "99.0.0"), true},
      {"an older release", key.sign_release(package, "app.AppImage", "0.9.0"), false},
      {"another file", key.sign_release(package, "other.deb", "99.0.0"), false},
      {"no version named", key.sign(package, true, "timestamp:1700000000\tfile:app.AppImage"), false},
  };
  // All cases serve the same genuine bytes, signed with the configured key. What differs is the
  // trusted comment, so a refusal can come only from the file or the version it names.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    offer("99.0.0", c.signature);
    auto found = check(settings());
    ASSERT_TRUE(found && *found);
    auto bytes = download(**found);
    EXPECT_EQ(bytes.has_value(), c.accepted) << (bytes ? "" : bytes.error());
    // Installing checks the same, whatever was downloaded.
    auto installed = install(**found, package);
    // The accepted case is left out because its bundle type is `unknown`, which install() refuses
    // for another reason. That a rejected case gives the download's error, and not kInstallFailed,
    // shows that verification comes before the choice by kind.
    if (!c.accepted) {
      EXPECT_EQ(installed.error(), bytes.error());
    }
  }
  offer("99.0.0", key.sign_release(package, "app.AppImage", "0.9.0"));
  EXPECT_EQ(download(**check(settings())).error(),
            "the signed package is `app.AppImage` version `0.9.0`, not the offered `app.AppImage` version `99.0.0`");
}

// Neither a manifest nor a package may be larger than its limit.
TEST_F(UpdaterTest, ManifestAndPackageAreCappedInSize) {
  offer("2.0.0", key.sign_release(package, "app.AppImage", "2.0.0"));
  auto s = settings();
  // One byte under the package's size, 199999 against 200000. The limit reaches the download
  // through the settings that the check stores in the Update, so it has to be set before check()
  // is called.
  s.max_package_bytes = package.size() - 1;
  auto found = check(s);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(download(**found).error(), fmt::format("the update package is larger than {} bytes", package.size() - 1));
  // The limit is inclusive: a package of exactly 200000 bytes passes a limit of 200000.
  s.max_package_bytes = package.size();
  EXPECT_TRUE(download(**check(s)).has_value());

  // A check needs the signature field to be present but does not verify it; that happens in
  // download(). A short filler text is therefore enough.
  nlohmann::json manifest{{"version", "2.0.0"}, {"url", server.url("/pkg/app.AppImage")}, {"signature", "c2ln"}};
  std::string text = manifest.dump();
  // Pads with spaces right after the opening brace, where JSON allows them. For a text of n bytes
  // this adds 1048576 - n + 1, which makes 1048577 in all, one more than the default limit.
  text.insert(1, std::string((1 << 20) - text.size() + 1, ' '));
  server.set(kManifestPath, Route{200, text});
  EXPECT_EQ(check(settings()).error(), "the update manifest is larger than 1048576 bytes");
  // Taking one space out brings the text to exactly 1048576 bytes, which must still be accepted.
  // The manifest is equally valid in both requests, so size alone decides.
  text.erase(1, 1);
  server.set(kManifestPath, Route{200, text});
  EXPECT_TRUE(check(settings()).has_value());
}

// The package and its signature as the minisign tool writes them.
TEST_F(UpdaterTest, SignaturesWrittenByTheMinisignToolAreAccepted) {
  auto p = [&](const char* name) { return (dir.path() / name).string(); };
  // The result is 0 only when the shell ran the command and it succeeded. The tool's output is
  // discarded, so a failure shows up as a status alone.
  auto run = [](const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); };
  // `-W` makes a key without a password; otherwise the tool would stop to ask for one. A machine
  // without minisign fails this test, it does not skip it.
  ASSERT_EQ(run(fmt::format("minisign -G -W -p {} -s {}", p("k.pub"), p("k.key"))), 0) << "minisign is missing";
  std::ofstream(p("app.AppImage"), std::ios::binary) << package;
  // Without a flag the tool signs a hash of the file; `-l` asks for the legacy form, which signs
  // the file's content directly. Both forms must verify.
  for (const char* flags : {"", "-l"}) {
    SCOPED_TRACE(flags);
    // The trusted comment needs real tab characters between its parts. The doubled backslash
    // leaves `\t` in the command, and the shell's printf turns that into a tab.
    ASSERT_EQ(run(fmt::format("minisign -S {} -s {} -m {} -x {} -t \"$(printf 'timestamp:1\\tfile:app.AppImage\\tversion:2.0.0')\"",
                              flags, p("k.key"), p("app.AppImage"), p("sig"))),
              0);
    offer("2.0.0", read_file(p("sig")));
    auto s = settings();
    // The setting is the base64 of the whole public-key file, comment line included, so the file's
    // text is encoded once more here even though its key line is already base64.
    s.pubkey = base64_encode(read_file(p("k.pub")));
    auto found = check(s);
    ASSERT_TRUE(found && *found);
    auto bytes = download(**found);
    EXPECT_TRUE(bytes.has_value()) << bytes.error();
  }
}

TEST_F(UpdaterTest, EndpointsAreTriedInOrderOverTrustedHttpsOnly) {
  offer("2.0.0", key.sign_release(package, "app.AppImage", "2.0.0"));
  server.set("/broken.json", Route{500, "oops", "text/plain"});
  auto s = settings();
  // The failing endpoint goes in front of the working one. Its single hit below proves that it was
  // asked and that its failure did not end the check.
  s.endpoints.insert(s.endpoints.begin(), server.url("/broken.json"));
  auto found = check(s);
  ASSERT_TRUE(found && *found) << (found ? "none" : found.error());
  EXPECT_EQ(server.hits("/broken.json"), 1);

  // With no endpoint left to try, the failure of the last one becomes the result of the check.
  s.endpoints = {server.url("/broken.json")};
  EXPECT_EQ(check(s).error(), kUnsuccessfulStatus);

  // Without the test's certificate authority the server is not trusted.
  s = settings();
  s.extra_ca_file.reset();
  auto untrusted = check(s);
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_TRUE(untrusted.error().starts_with("error sending request for url (")) << untrusted.error();
  // The count still stands at one because the untrusted connection broke off before any request
  // was served; the check before it asked only the broken route.
  EXPECT_EQ(server.hits(kManifestPath), 1);  // the first check only

  s = settings();
  // Relies on nothing listening on port 1, so the connection is refused. The error has to name the
  // address that was tried.
  s.endpoints = {"https://127.0.0.1:1/latest.json"};
  EXPECT_TRUE(check(s).error().starts_with("error sending request for url (https://127.0.0.1:1/latest.json)"));

  server.set(kManifestPath, Route{200, "<html>not json</html>", "text/html"});
  EXPECT_EQ(check(settings()).error(), kNoValidRelease);
}

TEST_F(UpdaterTest, BuildRefusesWhatCannotWork) {
  auto s = settings();
  s.endpoints.clear();
  EXPECT_EQ(Updater::build(s).error(), kNoEndpoints);
  // One insecure address is enough to refuse the whole list, even behind a secure one that would
  // have been tried first.
  s.endpoints = {"https://releases.example/{{target}}.json", "http://releases.example/latest.json"};
  EXPECT_EQ(Updater::build(s).error(), kInsecureEndpoint);
  s.endpoints = {"%7B%7Btarget%7D%7D://x/latest.json"};  // fills to "linux://x/..."
  EXPECT_EQ(Updater::build(s).error(), kInsecureEndpoint);
  s = settings();
  s.pubkey = "bm90IGEga2V5";
  EXPECT_TRUE(Updater::build(s).error().starts_with("invalid updater public key: "));
  s = settings();
  // Semantic versions need three numbers, so `2026.11` is refused while `2026.11.1`, used in the
  // placeholder test, is fine.
  s.current_version = "2026.11";
  EXPECT_EQ(Updater::build(s).error(), "the running version `2026.11` is not a semantic version");
}

TEST(UpdaterEndpoint, PlaceholdersAreFilledPlainAndPercentEncoded) {
  UpdaterSettings s;
  s.current_version = "2026.11.1";
  s.bundle_type = BundleType::appimage;
  EXPECT_EQ(fill_endpoint("https://r.example/desktop/{{target}}-{{arch}}/latest.json?v={{current_version}}&k={{bundle_type}}", s),
            "https://r.example/desktop/linux-x86_64/latest.json?v=2026.11.1&k=appimage");
  // Braces are recognised with upper-case and lower-case hex digits, and one template may mix
  // encoded and plain placeholders, even side by side.
  EXPECT_EQ(fill_endpoint("https://r.example/%7B%7Btarget%7D%7D/%7b%7barch%7d%7d/%7B%7Bcurrent_version%7D%7D/"
                          "%7B%7Bbundle_type%7D%7D{{target}}",
                          s),
            "https://r.example/linux/x86_64/2026.11.1/appimagelinux");
  // A copy of no known kind still fills its placeholder, with the word `unknown`. A placeholder
  // that the updater does not know stays in the address as written.
  s.bundle_type = BundleType::unknown;
  EXPECT_EQ(fill_endpoint("{{bundle_type}}/{{other}}", s), "unknown/{{other}}");
}

// Manifests straight through the reader: its texts, platform keys and rules.
TEST(UpdaterManifest, ReadsFieldsPlatformsAndRules) {
  UpdaterSettings s;
  s.current_version = "1.0.0";
  auto current = *SemVer::parse("1.0.0");
  auto entry = [](std::string url) { return nlohmann::json{{"url", url}, {"signature", "c2ln"}}; };
  nlohmann::json flat{{"version", "2.0.0"}, {"url", "https://r.example/a"}, {"signature", "c2ln"}};
  nlohmann::json platforms{{"version", "2.0.0"},
                           {"platforms",
                            {{"linux-x86_64", entry("https://r.example/generic")},
                             {"linux-x86_64-appimage", entry("https://r.example/appimage")},
                             {"darwin-aarch64", entry("https://r.example/mac")}}}};
  // Takes the manifest by value, so `flat` stays whole for the next case. A null value removes the
  // key, except for `pub_date`, where it is stored as null because a null date is itself a case to
  // be accepted.
  auto with = [](nlohmann::json j, const char* key, nlohmann::json value) {
    if (value.is_null() && std::string(key) != "pub_date")
      j.erase(key);
    else
      j[key] = value;
    return j;
  };
  // An rpm copy looks for `linux-x86_64-rpm`, then `linux-x86_64`, and the error names both. A
  // copy of unknown kind looks for the generic key alone, so a lone deb entry is not taken. For
  // dates, second 60, a fraction and an offset are accepted, while 2025-02-29 is refused because
  // 2025 is not a leap year.
  struct Case {
    const char* name;
    nlohmann::json manifest;
    BundleType kind;
    std::string url_or_error;  // "!" starts an error text
  } cases[] = {
      {"flat", flat, BundleType::unknown, "https://r.example/a"},
      {"kind's own key first", platforms, BundleType::appimage, "https://r.example/appimage"},
      {"generic key as fallback", platforms, BundleType::deb, "https://r.example/generic"},
      {"generic key without a kind", platforms, BundleType::unknown, "https://r.example/generic"},
      {"no key for the kind", {{"version", "2.0.0"}, {"platforms", {{"darwin-aarch64", entry("https://m")}}}},
       BundleType::rpm,
       "!None of the fallback platforms `linux-x86_64-rpm`/`linux-x86_64` were found in the response `platforms` object"},
      {"no generic key", {{"version", "2.0.0"}, {"platforms", {{"linux-x86_64-deb", entry("https://d")}}}},
       BundleType::unknown, "!the platform `linux-x86_64` was not found in the response `platforms` object"},
      {"no url", with(flat, "url", nullptr), BundleType::unknown, "!the `url` field was not set on the updater response"},
      {"no signature", with(flat, "signature", nullptr), BundleType::unknown,
       "!the `signature` field was not set on the updater response"},
      {"platform entry without signature",
       {{"version", "2.0.0"}, {"platforms", {{"linux-x86_64", {{"url", "https://g"}}}}}}, BundleType::unknown,
       "!the `signature` field was not set on the updater response"},
      {"plain http download", with(flat, "url", "http://r.example/a"), BundleType::unknown,
       "!the update download URL http://r.example/a does not use the `https` protocol"},
      {"pub_date with offset", with(flat, "pub_date", "2026-02-28T23:59:60.5+05:30"), BundleType::unknown,
       "https://r.example/a"},
      {"null pub_date", with(flat, "pub_date", nullptr), BundleType::unknown, "https://r.example/a"},
      {"pub_date without zone", with(flat, "pub_date", "2026-11-02T10:00:00"), BundleType::unknown,
       "!invalid value for `pub_date`: no time zone offset"},
      {"pub_date on no day", with(flat, "pub_date", "2025-02-29T10:00:00Z"), BundleType::unknown,
       "!invalid value for `pub_date`: day out of range"},
      {"pub_date as a number", with(flat, "pub_date", 5), BundleType::unknown,
       "!invalid value for `pub_date`: expected a string"},
      {"no version", with(flat, "version", nullptr), BundleType::unknown,
       "!the `version` field was not set on the updater response"},
      {"version no semver", with(flat, "version", "2.0"), BundleType::unknown,
       "!invalid value for `version`: not a semantic version"},
      {"platforms not an object", with(flat, "platforms", "linux"), BundleType::unknown,
       "!invalid value for `platforms`: expected an object"},
      {"not an object", nlohmann::json::array({1}), BundleType::unknown, "!" + std::string(kNoValidRelease)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s.bundle_type = c.kind;
    auto r = release_from_manifest(c.manifest.dump(), s, current);
    // The mark is cut off before comparing, so the whole error text has to match. A case without
    // it must yield an update, because every accepted manifest here offers 2.0.0 to a copy at
    // 1.0.0.
    if (c.url_or_error.starts_with("!")) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.url_or_error.substr(1));
    } else {
      ASSERT_TRUE(r && *r) << (r ? "none" : r.error());
      EXPECT_EQ((*r)->download_url, c.url_or_error);
      EXPECT_EQ((*r)->signature, "c2ln");
    }
  }
  // Platform entries are looked at only for a newer release; a flat manifest
  // must be whole whatever its version.
  auto older = platforms;
  older["version"] = "0.5.0";
  // With no platform entries left, a newer version would end in an error. At 0.5.0 the answer must
  // be a plain "no update".
  older["platforms"] = nlohmann::json::object();
  EXPECT_FALSE(release_from_manifest(older.dump(), s, current)->has_value());
  EXPECT_FALSE(release_from_manifest(with(with(flat, "version", "0.5.0"), "url", nullptr).dump(), s, current)
                   .has_value());
}

class InstallTest : public UpdaterTest {
 protected:
  // Builds an Update without asking the server. The signed file name `pkg` must equal the last
  // part of the download URL, and the signed version must equal `version`; otherwise install()
  // would refuse the package at verification.
  Update update_for(const std::string& bytes, bool prehashed = true) const {
    Update u;
    u.version = "2.0.0";
    u.download_url = "https://r.example/pkg";
    u.signature = base64_encode(key.sign_release(bytes, "pkg", "2.0.0", prehashed));
    u.settings = settings();
    return u;
  }
};

TEST_F(InstallTest, AnAppImageIsReplacedInPlaceWithItsModeAfterVerification) {
  auto image = dir.path() / "apps" / "Zentrova.AppImage";
  std::filesystem::create_directories(image.parent_path());
  std::ofstream(image, std::ios::binary) << "old image";
  ::chmod(image.c_str(), 0751);
  auto u = update_for(package);
  u.settings.bundle_type = BundleType::appimage;
  u.settings.appimage = image;

  auto tampered = package;
  // Flips the lowest bit of one byte, 155 to 154, and keeps the length, so the signature check is
  // what has to notice it.
  tampered[5] ^= 1;
  EXPECT_EQ(install(u, tampered).error(), kSignatureVerificationFailed);
  // The old image must be untouched after a refusal, which means verification has to finish before
  // the file is written.
  EXPECT_EQ(read_file(image), "old image");

  ASSERT_TRUE(install(u, package).has_value());
  EXPECT_EQ(read_file(image), package);
  // The keyword `struct` is needed because `stat` is also the name of a function.
  struct stat st {};
  ASSERT_EQ(::stat(image.c_str(), &st), 0);
  // The mask drops the file-type bits and keeps the permissions. 0751 is an unusual mode, so a new
  // file left with common default permissions would not match it.
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  // The image is the folder's one entry, so no temporary or backup file may stay beside it after
  // the swap.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(image.parent_path()), {}), 1);

  // A vanished image is a failed install, and leaves nothing behind.
  std::filesystem::remove(image);
  // install() replaces an existing image and does not create one, even when the package itself
  // verifies.
  EXPECT_EQ(install(u, package).error(), kInstallFailed);
  EXPECT_TRUE(std::filesystem::is_empty(image.parent_path()));
}

TEST_F(InstallTest, ADebGoesToThePackageToolFromAPrivateFolder) {
  struct Case {
    const char* name;
    std::expected<int, std::string> status;
    std::string error;
  } cases[] = {
      {"installed", 0, ""},
      {"prompt dismissed", 126, std::string(kAuthenticationFailed)},
      {"not authorized", 127, std::string(kAuthenticationFailed)},
      {"tool failed", 100, std::string(kDebInstallFailed)},
      {"tool missing", std::unexpected(std::string("no pkexec")), std::string(kDebInstallFailed)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto u = update_for(package, false);
    u.settings.bundle_type = BundleType::deb;
    std::vector<std::string> seen;
    std::filesystem::path folder;
    // Has to be set before install() is called, since an empty runner means the real program would
    // be started. The folder and the file are examined inside the runner because they exist only
    // while it runs; afterwards install() has removed them.
    u.settings.run_privileged = [&](const std::vector<std::string>& argv) -> std::expected<int, std::string> {
      seen = argv;
      std::filesystem::path deb = argv.back();
      folder = deb.parent_path();
      struct stat st {};
      EXPECT_EQ(::stat(folder.c_str(), &st), 0);
      // Folder mode 0700 and file mode 0600 keep other ordinary users from reading or swapping the
      // verified package between the check and its installation with administrator rights.
      EXPECT_EQ(st.st_mode & 0777, 0700u);
      EXPECT_EQ(::stat(deb.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      EXPECT_EQ(read_file(deb), package);
      return c.status;
    };
    auto r = install(u, package);
    if (c.error.empty())
      EXPECT_TRUE(r.has_value()) << r.error();
    else
      EXPECT_EQ(r.error(), c.error);
    // Stops the test if the runner was not called as expected; the range below leaves out the last
    // argument and needs a list that is not empty.
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.end() - 1),
              (std::vector<std::string>{"/usr/bin/pkexec", "/usr/bin/apt-get", "install", "-y"}));
    // The download URL ends in `pkg`, so the `.deb` ending comes from the installer and not from
    // the address.
    EXPECT_TRUE(seen.back().ends_with(".deb"));
    // Holds for all the outcomes above: the folder must go after a failed or cancelled
    // installation just as after a good one.
    EXPECT_FALSE(std::filesystem::exists(folder));
  }

  // A package that fails verification never reaches the disk or the tool.
  auto u = update_for(package);
  u.settings.bundle_type = BundleType::deb;
  bool ran = false;
  u.settings.run_privileged = [&](const std::vector<std::string>&) -> std::expected<int, std::string> {
    ran = true;
    return 0;
  };
  EXPECT_EQ(install(u, package + "x").error(), kSignatureVerificationFailed);
  EXPECT_FALSE(ran);
}

TEST_F(InstallTest, OtherKindsAreNotInstallable) {
  // The package is correctly signed for all of these, so the refusal comes from the kind and not
  // from verification.
  for (auto kind : {BundleType::rpm, BundleType::unknown, BundleType::appimage}) {
    auto u = update_for(package);
    u.settings.bundle_type = kind;  // an AppImage kind without its file
    EXPECT_EQ(install(u, package).error(), kInstallFailed) << bundle_type_name(kind);
  }
}

TEST(UpdaterAppImage, OnlyTheImageThisProcessRunsFromCounts) {
  test::TempDataDir dir;
  auto image = dir.path() / "Zentrova.AppImage";
  std::ofstream(image) << "image";
  // The link case expects the path of the real image, so an update would replace the file that the
  // link points to and not the link.
  std::filesystem::create_symlink(image, dir.path() / "link.AppImage");
  std::filesystem::create_directory(dir.path() / "folder.AppImage");
  // Neither the mount folder nor the executable is created. Whether one lies inside the other is
  // decided from the paths, so both can be made up here.
  std::string mount = (dir.path() / "mnt").string();
  std::filesystem::path exe = dir.path() / "mnt" / "usr" / "bin" / "zentrova-desktop";
  // The comparison has to go by whole path parts: `mnt2` begins with the text `mnt` but is another
  // folder, so an executable there does not count. An executable in /usr/bin with both variables
  // set stands for a process that inherited them from a different image.
  struct Case {
    const char* name;
    std::optional<std::string> appimage, appdir;
    std::filesystem::path exe;
    std::optional<std::filesystem::path> expected;
  } cases[] = {
      {"running from the image", image.string(), mount, exe, image},
      {"mount given with a slash", image.string(), mount + "/", exe, image},
      {"through a link", (dir.path() / "link.AppImage").string(), mount, exe, image},
      {"no APPIMAGE", std::nullopt, mount, exe, std::nullopt},
      {"no APPDIR", image.string(), std::nullopt, exe, std::nullopt},
      {"inherited from another image", image.string(), mount, "/usr/bin/zentrova-desktop", std::nullopt},
      {"mount is a prefix only", image.string(), mount, dir.path() / "mnt2" / "zentrova-desktop", std::nullopt},
      {"relative path", "Zentrova.AppImage", mount, exe, std::nullopt},
      {"missing file", (dir.path() / "gone.AppImage").string(), mount, exe, std::nullopt},
      {"a folder", (dir.path() / "folder.AppImage").string(), mount, exe, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(running_appimage(c.appimage, c.appdir, c.exe), c.expected) << c.name;
}

}  // namespace
}  // namespace zentrova::shell::updater
