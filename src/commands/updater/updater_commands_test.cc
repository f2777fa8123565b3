// The update commands' state machine against a release server on 127.0.0.1
// over TLS: every edge of empty, ready and installed, the answers, and what
// is downloaded, installed and restarted.
#include "commands/updater/updater_commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "base/log.h"
#include "shell/updater/minisign.h"
#include "shell/updater/test_release.h"
#include "test_support.h"

namespace zentrova::commands::updater {
namespace {

using shell::updater::fixtures::base64_encode;
using shell::updater::fixtures::ReleaseServer;
using shell::updater::fixtures::Route;
using shell::updater::fixtures::SigningKey;

// Where the endpoint template in `deps` leads once target and architecture are filled in as
// "linux" and "x86_64".
constexpr const char* kManifest = "/desktop/linux-x86_64/latest.json";
constexpr const char* kPackage = "/pkg/Zentrova.AppImage";

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The text differs by version, so comparing a file's content shows which release was installed.
std::string package_of(std::string_view version) { return "package of " + std::string(version) + std::string(5000, 'z'); }

// What the state holds, as text: "empty", "ready 2.0.0", "installed 2.0.0".
std::string describe(UpdaterState& state) {
  // Takes the state's lock, which is not recursive, so the caller must not hold it.
  std::lock_guard lock(state.mutex);
  if (!state.pending) return "empty";
  return (state.pending->package ? "ready " : "installed ") + state.pending->version;
}

// Runs the real updater against a local release server. A test describes the server with `offer`,
// puts an earlier record in place with `hold`, runs a command and reads the state back with
// `describe`.
class UpdaterCommands : public ::testing::Test {
 protected:
  // Declared before the server, which is built from its path.
  test::TempDataDir dir;
  ReleaseServer server{dir.path()};
  SigningKey key, other_key;
  UpdaterState state;
  int restarts = 0;
  // Keeps the last 64 messages; older ones drop out.
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> log = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);

  void SetUp() override { base::add_log_sink(log); }

  UpdaterDeps deps() {
    UpdaterDeps d;
    d.settings.endpoints = {server.url("/desktop/{{target}}-{{arch}}/latest.json")};
    d.settings.pubkey = key.configured_pubkey();
    d.settings.current_version = "1.0.0";
    d.settings.extra_ca_file = server.ca_file();
    d.restart = [this] {
      ++restarts;
      return std::string("restart stand-in");
    };
    return d;
  }
  // The server offers `version`; `served` replaces the signed package's bytes.
  void offer(std::string_view version, const SigningKey& signer, std::optional<std::string> served = std::nullopt) {
    // The signature is always made over these bytes. Passing other bytes as `served` thus gives a
    // package that downloads well but fails its verification.
    auto bytes = package_of(version);
    nlohmann::json manifest{{"version", version},
                            {"url", server.url(kPackage)},
                            {"signature", base64_encode(signer.sign_release(bytes, "Zentrova.AppImage", version))}};
    server.set(kManifest, Route{200, manifest.dump()});
    server.set(kPackage, Route{200, served.value_or(bytes), "application/octet-stream"});
  }
  // A record as an earlier check would have left it.
  void hold(std::string_view kind, std::string_view version, const UpdaterDeps& d) {
    // Leaves the state untouched, so a test that loops over cases resets it first.
    if (kind == "empty") return;
    PendingUpdate record{std::string(version), std::nullopt};
    // Only "ready" gets a package, signed with the configured key so that it passes the check
    // before installation; a record of the kind "installed" has just its version.
    if (kind == "ready") {
      auto bytes = package_of(version);
      shell::updater::Update u;
      u.version = version;
      u.download_url = server.url(kPackage);
      u.signature = base64_encode(key.sign_release(bytes, "Zentrova.AppImage", version));
      u.settings = d.settings;
      record.package = PendingUpdate::Package{std::move(u), bytes};
    }
    std::lock_guard lock(state.mutex);
    state.pending = std::move(record);
  }
  bool logged(spdlog::level::level_enum level, const std::string& text) const {
    // Level, whole text and logger name must all match, so a message from another logger or with
    // extra words does not count.
    for (const auto& m : log->last_raw())
      if (m.level == level && std::string_view(m.payload.data(), m.payload.size()) == text &&
          std::string_view(m.logger_name.data(), m.logger_name.size()) == kLogTarget)
        return true;
    return false;
  }
};

// Folds the three kinds of answer into one text: "error: ..." for a failure, "null" for no update,
// otherwise the version.
std::string answer_text(const std::expected<std::optional<std::string>, AppError>& r) {
  if (!r) return "error: " + r.error().display();
  return r->value_or("null");
}

TEST_F(UpdaterCommands, CheckMovesBetweenEmptyReadyAndInstalled) {
  // One edge of the state machine per row: the record and the server's behaviour before, then the
  // answer, the record and the number of package downloads after.
  struct Case {
    const char* name;
    std::string before;  // "empty", "ready 2.0.0", "installed 2.0.0"
    std::string server;  // "204", "offer X", "offer X other-key", "offer X tampered", "down"
    std::string answer;
    std::string after;
    int downloads;
  } cases[] = {
      {"nothing new", "empty", "204", "null", "empty", 0},
      {"same version is no update", "empty", "offer 1.0.0", "null", "empty", 0},
      {"older is no update", "empty", "offer 0.9.0", "null", "empty", 0},
      {"newer waits ready", "empty", "offer 2.0.0", "2.0.0", "ready 2.0.0", 1},
      {"ready dropped when no longer offered", "ready 2.0.0", "204", "null", "empty", 0},
      {"ready kept without a second download", "ready 2.0.0", "offer 2.0.0", "2.0.0", "ready 2.0.0", 0},
      {"ready replaced by a newer one", "ready 2.0.0", "offer 3.0.0", "3.0.0", "ready 3.0.0", 1},
      {"ready survives an unreachable server", "ready 2.0.0", "down", "2.0.0", "ready 2.0.0", 0},
      {"installed survives no update", "installed 2.0.0", "204", "2.0.0", "installed 2.0.0", 0},
      {"installed survives an unreachable server", "installed 2.0.0", "down", "2.0.0", "installed 2.0.0", 0},
      {"unreachable with nothing pending", "empty", "down", "error: error sending request for url", "empty", 0},
      {"signed by another key", "empty", "offer 2.0.0 other-key",
       "error: " + std::string(shell::updater::kSignatureFromOtherKey), "empty", 1},
      {"tampered package keeps the earlier one", "ready 2.0.0", "offer 3.0.0 tampered",
       "error: " + std::string(shell::updater::kSignatureVerificationFailed), "ready 2.0.0", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state.pending.reset();
    auto d = deps();
    // "ready 2.0.0" splits at index 5 into "ready" and "2.0.0". "empty" has no space, so the whole
    // text is the kind and the version is empty.
    auto space = c.before.find(' ');
    hold(c.before.substr(0, space), space == std::string::npos ? "" : c.before.substr(space + 1), d);
    if (c.server == "204") {
      server.set(kManifest, Route{204, "", "text/plain"});
    } else if (c.server == "down") {
      // Port 1 on the loopback address plays the unreachable server.
      d.settings.endpoints = {"https://127.0.0.1:1/latest.json"};
    } else {
      // In "offer 3.0.0 tampered" the version starts at 6 and the next space is at 11, so five
      // characters are taken. Without a suffix the search finds nothing and the huge length that
      // results just runs to the end.
      std::string version = c.server.substr(6, c.server.find(' ', 6) - 6);
      bool other = c.server.ends_with("other-key"), tampered = c.server.ends_with("tampered");
      // A tampered package is the signed one with a single byte added.
      offer(version, other ? other_key : key, tampered ? std::optional(package_of(version) + "!") : std::nullopt);
    }
    // The server's counter runs on through all the cases, so only the difference belongs to this
    // one.
    int before_downloads = server.hits(kPackage);
    auto r = check_for_update(state, d);
    // Compares just the start, so that a request error may carry further details after the
    // expected text.
    EXPECT_TRUE(answer_text(r).starts_with(c.answer)) << answer_text(r);
    EXPECT_EQ(describe(state), c.after);
    EXPECT_EQ(server.hits(kPackage) - before_downloads, c.downloads);
    if (c.server == "down") {
      // The failure must be in the log even where the answer is the pending version and shows
      // nothing of it.
      EXPECT_EQ(log->last_raw(1).front().level, spdlog::level::warn);
    }
  }
  EXPECT_EQ(restarts, 0);
}

TEST_F(UpdaterCommands, CheckLogsItsFailureAndWhatIsReady) {
  auto d = deps();
  offer("2.0.0", key);
  ASSERT_EQ(answer_text(check_for_update(state, d)), "2.0.0");
  EXPECT_TRUE(logged(spdlog::level::info, "update 2.0.0 ready"));
  // With 2.0.0 already waiting, a failing server changes only the log: the answer remains 2.0.0.
  server.set(kManifest, Route{503, "busy", "text/plain"});
  ASSERT_EQ(answer_text(check_for_update(state, d)), "2.0.0");
  EXPECT_TRUE(logged(spdlog::level::warn,
                     "update check failed: " + std::string(shell::updater::kUnsuccessfulStatus)));
  // Without endpoints nothing is asked and nothing logged.
  d.settings.endpoints.clear();
  // The updater cannot be built without endpoints, and that error is returned before the pending
  // record is looked at, so 2.0.0 is not answered although it still waits.
  EXPECT_EQ(answer_text(check_for_update(state, d)), "error: " + std::string(shell::updater::kNoEndpoints));
}

TEST_F(UpdaterCommands, AnAppImageInAWritableFolderIsInstalledByTheCheck) {
  auto image = dir.path() / "Apps" / "Zentrova.AppImage";
  std::filesystem::create_directories(image.parent_path());
  std::ofstream(image) << "running image";
  auto d = deps();
  // Two settings work together here: the image path, with its writable folder, makes the check
  // install at once, and the bundle type selects how.
  d.settings.bundle_type = shell::updater::BundleType::appimage;
  d.settings.appimage = image;
  offer("2.0.0", key);

  ASSERT_EQ(answer_text(check_for_update(state, d)), "2.0.0");
  EXPECT_EQ(describe(state), "installed 2.0.0");
  // The file at the image's path now has the new package's content.
  EXPECT_EQ(read_file(image), package_of("2.0.0"));
  // The server still offers it: nothing more is fetched.
  EXPECT_EQ(answer_text(check_for_update(state, d)), "2.0.0");
  // One download for both checks: the second stops when it finds the offered version equal to the
  // pending one.
  EXPECT_EQ(server.hits(kPackage), 1);

  // The restart installs nothing more.
  std::ofstream(image) << "untouched";
  // The image was overwritten just before, so a second installation would show up as changed
  // content. The record has no package, and the command goes straight to the restart.
  EXPECT_EQ(restart_to_update(state, d).error().display(), "restart stand-in");
  EXPECT_EQ(restarts, 1);
  EXPECT_EQ(read_file(image), "untouched");
  EXPECT_EQ(describe(state), "installed 2.0.0");
}

TEST_F(UpdaterCommands, AFailedInstallAtCheckLeavesTheStateAsItWas) {
  auto d = deps();
  d.settings.bundle_type = shell::updater::BundleType::appimage;
  d.settings.appimage = dir.path() / "vanished.AppImage";  // its folder is writable, the file is gone
  // An older release waits beforehand, to show that a failed installation of 2.0.0 does not
  // replace it.
  hold("ready", "1.5.0", d);
  offer("2.0.0", key);
  // The new record is stored only after its installation succeeds, so this error discards the
  // download and 1.5.0 stays ready with its package.
  EXPECT_EQ(answer_text(check_for_update(state, d)), "error: " + std::string(shell::updater::kInstallFailed));
  EXPECT_EQ(describe(state), "ready 1.5.0");

  d.settings.appimage = dir.path() / "image.AppImage";
  std::ofstream(*d.settings.appimage) << "image";
  // Never calls the job, so the installer is not reached and the runner's own message must come
  // through unchanged. The image exists this time, which leaves the runner as the only cause.
  d.run_job = [](const std::function<void()>&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("job lost"));
  };
  EXPECT_EQ(answer_text(check_for_update(state, d)), "error: job lost");
  EXPECT_EQ(describe(state), "ready 1.5.0");
}

TEST_F(UpdaterCommands, RestartInstallsWhatIsReadyThenRestarts) {
  struct Case {
    const char* name;
    std::string before;
    std::string install;  // "deb ok", "deb refused", "unsupported", "job lost", "tampered"
    std::string error;    // the answer when the restart stand-in is not reached
    std::string after;
    int restarts;
  } cases[] = {
      {"system package", "ready", "deb ok", "", "installed 2.0.0", 1},
      {"already installed", "installed", "deb ok", "", "installed 2.0.0", 1},
      {"password prompt dismissed", "ready", "deb refused", std::string(shell::updater::kAuthenticationFailed),
       "empty", 0},
      {"kind without an installer", "ready", "unsupported", std::string(shell::updater::kInstallFailed), "empty", 0},
      {"verified again before installing", "ready", "tampered",
       std::string(shell::updater::kSignatureVerificationFailed), "empty", 0},
      {"installation job lost", "ready", "job lost", "job lost", "installed 2.0.0", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state.pending.reset();
    // The counter belongs to the fixture, which all cases share.
    restarts = 0;
    auto d = deps();
    // rpm is the kind that has no installer here; the other cases go through the deb installer.
    d.settings.bundle_type =
        c.install == "unsupported" ? shell::updater::BundleType::rpm : shell::updater::BundleType::deb;
    std::vector<std::string> installed;
    // Takes the place of the privileged tool. The package file is the last argument, and its
    // content is read during the call, while the file is sure to exist.
    d.settings.run_privileged = [&](const std::vector<std::string>& argv) -> std::expected<int, std::string> {
      installed.push_back(read_file(argv.back()));
      // 126 is what pkexec exits with when its password prompt is dismissed.
      return c.install == "deb refused" ? 126 : 0;
    };
    if (c.install == "job lost")
      d.run_job = [](const std::function<void()>&) -> std::expected<void, std::string> {
        return std::unexpected(std::string("job lost"));
      };
    hold(c.before, "2.0.0", d);
    if (c.install == "tampered") {
      std::lock_guard lock(state.mutex);
      // One byte added after signing, so the verification that precedes the installation must
      // refuse the package.
      state.pending->package->bytes += "!";
    }
    auto r = restart_to_update(state, d);
    // Holds for the successful cases too, since the restart hook comes back with a text.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), c.error.empty() ? "restart stand-in" : c.error);
    EXPECT_EQ(describe(state), c.after);
    EXPECT_EQ(restarts, c.restarts);
    // The refused case counts as well: the tool is started with the package and only then reports
    // the refusal. With "tampered" and "unsupported" it must never be started.
    bool expect_install = c.before == "ready" && (c.install == "deb ok" || c.install == "deb refused");
    EXPECT_EQ(installed, expect_install ? std::vector<std::string>{package_of("2.0.0")} : std::vector<std::string>{});
  }
}

TEST_F(UpdaterCommands, RestartWithNothingPendingFailsEveryTime) {
  auto d = deps();
  // The second round shows that the refusal leaves nothing behind that would change the next
  // answer.
  for (int i = 0; i < 2; ++i) {
    auto r = restart_to_update(state, d);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "no update is ready to install");
  }
  EXPECT_EQ(restarts, 0);
}

// From a system package: the check leaves it ready, the restart installs it.
TEST_F(UpdaterCommands, CheckThenRestartFromASystemPackage) {
  auto d = deps();
  // No image path is set, so the check cannot install in place and has to leave the package
  // waiting.
  d.settings.bundle_type = shell::updater::BundleType::deb;
  std::vector<std::string> tool;
  d.settings.run_privileged = [&](const std::vector<std::string>& argv) -> std::expected<int, std::string> {
    tool = argv;
    EXPECT_EQ(read_file(argv.back()), package_of("2.0.0"));
    return 0;
  };
  offer("2.0.0", key);
  ASSERT_EQ(answer_text(check_for_update(state, d)), "2.0.0");
  EXPECT_EQ(describe(state), "ready 2.0.0");
  // The check alone must not ask for privileges.
  EXPECT_TRUE(tool.empty());
  EXPECT_EQ(restart_to_update(state, d).error().display(), "restart stand-in");
  // `tool` was empty after the check, so this command line can only come from the restart.
  EXPECT_EQ(tool.at(0), "/usr/bin/pkexec");
  EXPECT_EQ(restarts, 1);
}

TEST(UpdaterConfig, SettingsComeFromTheUpdaterSection) {
  // The number among the endpoints must be skipped without losing the entry after it.
  nlohmann::ordered_json section{{"endpoints", {"https://a.example/{{target}}.json", 5, "https://b.example/x.json"}},
                                 {"pubkey", "a2V5"}};
  auto s = settings_from_config(section, "2026.11.1");
  EXPECT_EQ(s.endpoints, (std::vector<std::string>{"https://a.example/{{target}}.json", "https://b.example/x.json"}));
  EXPECT_EQ(s.pubkey, "a2V5");
  EXPECT_EQ(s.current_version, "2026.11.1");
  // The configuration does not set an extra certificate file; these tests set it themselves to
  // reach their server.
  EXPECT_FALSE(s.extra_ca_file.has_value());
  // A null section is accepted and gives no endpoints.
  EXPECT_TRUE(settings_from_config(nullptr, "1.0.0").endpoints.empty());
}

}  // namespace
}  // namespace zentrova::commands::updater
