#include "commands/harness/install.h"

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "base/log.h"
#include "commands/harness/registry_fixture.h"
#include "fake_agent.h"
#include "test_support.h"

namespace zentrova::commands::harness {
namespace {

namespace fs = std::filesystem;
using fixtures::StandInRegistry;
using fixtures::TarEntry;

// Creates missing parent folders first, and replaces any earlier content. The temporary stream is
// closed at the end of its statement, so the text is on file before the caller's next step reads
// it.
void write_text_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The version the stand-in program answers, for the length of one scope.
class FakeVersion {
 public:
  // The variable belongs to the whole process, and the destructor removes it instead of restoring
  // an earlier value, so these scopes must not be nested.
  explicit FakeVersion(const char* text) { ::setenv("FAKE_AGENT_VERSION", text, 1); }
  ~FakeVersion() { ::unsetenv("FAKE_AGENT_VERSION"); }
};

// Collects the records of one install. The sink captures this object by pointer, so the object
// must outlive the install it is handed to. The mutex guards the list alone; on_event is read
// without it and so has to be set before the install starts.
struct Events {
  std::mutex mutex;
  std::vector<Json> list;
  std::function<void(const Json&)> on_event;
  InstallSink sink() {
    return [this](const Json& e) {
      {
        std::lock_guard lock(mutex);
        list.push_back(e);
      }
      // Called after the lock is released, so a callback may wait, or call types() or of_type(),
      // without deadlocking on the mutex.
      if (on_event) on_event(e);
    };
  }
  std::vector<std::string> types() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e["type"].get<std::string>());
    return out;
  }
  std::vector<Json> of_type(std::string_view type) {
    std::lock_guard lock(mutex);
    std::vector<Json> out;
    for (const auto& e : list)
      if (e["type"] == type) out.push_back(e);
    return out;
  }
};

// Member order matters here. The folder comes first because the harness path and the registry are
// built from it, and io precedes the guard and the thread that use it. The thread is declared
// last, so everything it touches exists before it starts.
class HarnessInstall : public ::testing::Test {
 protected:
  // The work guard keeps io.run() from returning while nothing is queued. The installer blocks its
  // calling thread and relies on another thread running io, which is what runner_ does.
  HarnessInstall() : guard_(boost::asio::make_work_guard(io)), runner_([this] { io.run(); }) {
    state->install_settings = registry.settings();
    base::add_log_sink(sink_);
  }
  ~HarnessInstall() override {
    // Dropping the guard lets io.run() return once its remaining work is done. The join must
    // follow, because destroying a joinable std::thread ends the process.
    guard_.reset();
    runner_.join();
  }

  std::expected<std::string, std::string> install(HarnessKind kind, Events& events) {
    return install_harness(*state, kind, events.sink(), io);
  }
  // The harness log lines written since the test began.
  std::vector<std::string> harness_lines() {
    std::vector<std::string> out;
    for (const auto& m : sink_->last_raw()) {
      std::string text(m.payload.data(), m.payload.size());
      if (text.starts_with("[harness] ") && m.time >= started_) out.push_back(text);
    }
    return out;
  }
  // Lists staging leftovers directly under the harness folder. extension() gives just the last
  // suffix, so a name such as claude-0.3.321.tgz.part counts.
  std::vector<std::string> part_entries() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(harness))
      if (e.path().extension() == ".part") out.push_back(e.path().filename().string());
    return out;
  }
  fs::path claude_exe() { return harness / "claude" / "claude"; }

  test::TempDataDir dir;
  fs::path harness = dir.path() / "harness";
  StandInRegistry registry{dir.path()};
  std::shared_ptr<HarnessState> state = std::make_shared<HarnessState>(harness);
  boost::asio::io_context io;

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256);
  spdlog::log_clock::time_point started_ = spdlog::log_clock::now();
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::thread runner_;
};

TEST_F(HarnessInstall, AFreshClaudeInstallStreamsItsStepsAndARepeatOnlyAnswersDone) {
  auto tarball = fixtures::claude_package();
  registry.publish(HarnessKind::claude, tarball);
  Events events;
  auto installed = install(HarnessKind::claude, events);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(*installed, claude_exe().string());
  ASSERT_EQ(events.list.size(), 5u);
  EXPECT_EQ(events.list[0], Json({{"type", "resolving"}}));
  // Compared as serialised text, so the order of the keys has to match as well as their values.
  EXPECT_EQ(events.list[1].dump(), Json({{"type", "downloading"}, {"received", 0}, {"total", tarball.size()}}).dump());
  EXPECT_EQ(events.list[2], Json({{"type", "verifying"}}));
  EXPECT_EQ(events.list[3], Json({{"type", "extracting"}}));
  // A fresh install reports the program's own whole answer as the version, while the record file
  // checked below holds the package version and the executable's size.
  EXPECT_EQ(events.list[4].dump(),
            Json({{"type", "done"}, {"path", claude_exe().string()}, {"version", "2.1.321 (claude)"}}).dump());
  EXPECT_EQ(harness_lines(), std::vector<std::string>{"[harness] installed kind=Claude path=" + claude_exe().string() +
                                                      " version=2.1.321 (claude)"});
  EXPECT_EQ(fs::status(claude_exe()).permissions(), static_cast<fs::perms>(0755));
  EXPECT_EQ(test::read_text_file(harness / "claude" / ".version"),
            "0.3.321 " + std::to_string(fs::file_size(claude_exe())));
  // Only the executable and its record: the package's other files stay out.
  std::vector<std::string> placed;
  for (const auto& e : fs::directory_iterator(harness / "claude")) placed.push_back(e.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted before they are compared.
  std::ranges::sort(placed);
  EXPECT_EQ(placed, (std::vector<std::string>{".version", "claude"}));
  EXPECT_TRUE(part_entries().empty());

  // Taken before the repeat. An unchanged count afterwards shows that a pinned build is accepted
  // without asking the registry for anything, not even the package document.
  const auto requests = registry.request_count();
  Events again;
  auto repeated = install(HarnessKind::claude, again);
  ASSERT_TRUE(repeated);
  EXPECT_EQ(*repeated, claude_exe().string());
  // On this path the program's answer is not used: the version is the package's 0.3.321, not
  // 2.1.321 (claude).
  EXPECT_EQ(again.list, std::vector<Json>{done_event(claude_exe().string(), "0.3.321")});
  EXPECT_EQ(registry.request_count(), requests);
  EXPECT_EQ(harness_lines().size(), 1u);
}

TEST_F(HarnessInstall, CodexKeepsOnlyItsVendorFolderAndASecondInstallWaitsForTheFirst) {
  registry.publish(HarnessKind::codex, fixtures::codex_package());
  // The first install holds the lock while the second is started.
  std::promise<void> downloading;
  // An install can send several downloading records, and a second set_value on the same promise
  // would throw, so just the first one signals.
  std::once_flag once;
  Events first, second;
  first.on_event = [&](const Json& e) {
    if (e["type"] == "downloading") std::call_once(once, [&] { downloading.set_value(); });
  };
  auto a = std::async(std::launch::async, [&] { return install(HarnessKind::codex, first); });
  // The first downloading record proves that the first install already holds the kind's lock. The
  // second is started after that, so it cannot get ahead and do the download itself.
  downloading.get_future().wait();
  auto b = std::async(std::launch::async, [&] { return install(HarnessKind::codex, second); });
  auto ra = a.get(), rb = b.get();
  auto exe = harness / "codex" / "vendor" / "x86_64-unknown-linux-musl" / "bin" / "codex";
  ASSERT_TRUE(ra) << ra.error();
  ASSERT_TRUE(rb) << rb.error();
  EXPECT_EQ(*ra, exe.string());
  EXPECT_EQ(first.list.back()["version"], "codex-cli 0.167.2");
  // A lone done record carrying the package version means the second install found the finished
  // build in place. Together with the single tarball request below, this shows that the lock
  // covers the pinned test as well as the download.
  EXPECT_EQ(second.list, std::vector<Json>{done_event(exe.string(), "0.167.2-linux-x64")});
  EXPECT_EQ(registry.requests_to(registry.tarball_path(HarnessKind::codex)), 1u);

  std::vector<std::string> files;
  // The recursive walk yields folders as well as files, so the expected list names each level of
  // the vendor tree. Anything else unpacked from the package would show up as an extra entry.
  for (const auto& e : fs::recursive_directory_iterator(harness / "codex"))
    files.push_back(fs::relative(e.path(), harness / "codex").string());
  std::ranges::sort(files);
  EXPECT_EQ(files, (std::vector<std::string>{".version", "vendor", "vendor/x86_64-unknown-linux-musl",
                                             "vendor/x86_64-unknown-linux-musl/bin",
                                             "vendor/x86_64-unknown-linux-musl/bin/codex",
                                             "vendor/x86_64-unknown-linux-musl/codex",
                                             "vendor/x86_64-unknown-linux-musl/codex/codex",
                                             "vendor/x86_64-unknown-linux-musl/path",
                                             "vendor/x86_64-unknown-linux-musl/path/rg"}));
  EXPECT_EQ(fs::status(exe).permissions(), static_cast<fs::perms>(0755));
}

TEST(HarnessVersions, TriplesComeFromTheFirstWordThatHoldsOne) {
  struct Case {
    const char* text;
    std::optional<std::array<std::uint32_t, 3>> want;
  } cases[] = {
      {"2.1.321 (claude)", std::array<std::uint32_t, 3>{2, 1, 321}},
      {"codex-cli 0.167.2", std::array<std::uint32_t, 3>{0, 167, 2}},
      {"  v2.1.3  +1.+2.+3.beta", std::array<std::uint32_t, 3>{1, 2, 3}},
      {"4294967296.1.1 1.2.3", std::array<std::uint32_t, 3>{1, 2, 3}},
      {"1.2.3.4", std::array<std::uint32_t, 3>{1, 2, 3}},
      {"1.2 1..3 1.2.x 1.2.+ 1.2.-3", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_version_triple(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (got) EXPECT_EQ((std::array<std::uint32_t, 3>{got->major, got->minor, got->patch}), *c.want) << c.text;
  }
}

// The rows with a record have no probe, so the record alone decides them. An empty record is still
// a record: it names no version and fails. Rows without a record compare the probe with the kind's
// CLI version, which is why codex-cli 0.167.2 passes for codex and fails for claude.
TEST(HarnessVersions, ThePinnedTestReadsTheRecordOrElseTheProbe) {
  using O = std::optional<std::string>;
  struct Case {
    O record, probe;
    HarnessKind kind;
    bool pinned;
  } cases[] = {
      {"0.3.321 12", {}, HarnessKind::claude, true},
      {"0.3.321 13", {}, HarnessKind::claude, false},
      {"0.3.321 +12 extra words", {}, HarnessKind::claude, true},
      {"0.3.321", {}, HarnessKind::claude, true},
      {"0.3.321 twelve", {}, HarnessKind::claude, true},
      {"0.3.321 99999999999999999999", {}, HarnessKind::claude, true},  // no 64-bit number: unchecked
      {"0.3.320 12", {}, HarnessKind::claude, false},
      {"", {}, HarnessKind::claude, false},
      {{}, "2.1.321 (claude)", HarnessKind::claude, true},
      {{}, "2.1.320 (claude)", HarnessKind::claude, false},
      {{}, "codex-cli 0.167.2", HarnessKind::codex, true},
      {{}, "codex-cli 0.167.2", HarnessKind::claude, false},
      {{}, {}, HarnessKind::claude, false},
  };
  // The size passed is 12 in each row, so "0.3.321 13" fails on its size, while "0.3.321 twelve"
  // passes because a word that is no number leaves the size unchecked.
  for (const auto& c : cases)
    EXPECT_EQ(matches_pinned_build(c.record, c.probe, c.kind == HarnessKind::claude ? "0.3.321" : "0.167.2-linux-x64",
                                   12, c.kind),
              c.pinned)
        << c.record.value_or("(none)") << " / " << c.probe.value_or("(none)");
}

TEST_F(HarnessInstall, ABuildInPlaceIsJudgedByItsRecordOrItsVersionAnswer) {
  test::install_fake_agent(claude_exe());
  const auto size = fs::file_size(claude_exe());
  struct Case {
    std::optional<std::string> record;
    bool pinned;
  } cases[] = {{"0.3.321 " + std::to_string(size), true}, {"0.3.321", true}, {"0.3.321 big", true},
               {"0.3.321 12", false}};
  for (const auto& c : cases) {
    write_text_file(harness / "claude" / ".version", *c.record);
    auto build = installed_harness_build(*state, HarnessKind::claude, io);
    ASSERT_TRUE(build);
    EXPECT_EQ(build->path, claude_exe().string());
    EXPECT_EQ(build->pinned, c.pinned) << *c.record;
  }
  // Just the last of the four records is refused, so there is exactly one warning. It quotes the
  // record, the real size and the wanted version.
  EXPECT_EQ(harness_lines(), std::vector<std::string>{"[harness] " + claude_exe().string() +
                                                      " is not the pinned build marker=Some(\"0.3.321 12\") size=" +
                                                      std::to_string(size) + " want=0.3.321"});

  // Without a record the program is asked, and a pinned answer is recorded.
  fs::remove(harness / "claude" / ".version");
  auto probed = installed_harness_build(*state, HarnessKind::claude, io);
  ASSERT_TRUE(probed);
  EXPECT_TRUE(probed->pinned);
  EXPECT_EQ(test::read_text_file(harness / "claude" / ".version"), "0.3.321 " + std::to_string(size));

  // The record written by the previous probe must go, or it would settle the question and the
  // older answer set below would not be asked for.
  fs::remove(harness / "claude" / ".version");
  {
    FakeVersion old("2.1.320 (claude)");
    EXPECT_FALSE(installed_harness_build(*state, HarnessKind::claude, io)->pinned);
  }
  // A probe that gives another version leaves no record behind, so the next check asks the program
  // again.
  EXPECT_FALSE(fs::exists(harness / "claude" / ".version"));
  EXPECT_EQ(installed_harness_build(*state, HarnessKind::codex, io), std::nullopt);
}

// The record's size of 12 does not match the executable, which makes the build outdated. The stray
// file shows whether the folder is replaced as a whole: had the new build been merged into the old
// folder, the file would still be there.
TEST_F(HarnessInstall, AnOutdatedBuildIsReplaced) {
  test::install_fake_agent(claude_exe());
  write_text_file(harness / "claude" / ".version", "0.3.321 12");
  write_text_file(harness / "claude" / "left-by-the-old-build", "x");
  // What the old build says of each account is its last word: a sign-in,
  // even without an e-mail, confirms the account.
  for (const char* id : {"in", "out"}) {
    // Both accounts start as pending, and their folders lie under harness/accounts, outside the
    // claude folder that the install replaces. Only "in" gets a sign-in file, so "out" shows that
    // an account without a sign-in stays pending.
    Account a;
    a.id = id;
    a.dir = (harness / "accounts/claude" / id).string();
    a.pending = true;
    fs::create_directories(a.dir);
    state->accounts.lock()->claude.push_back(a);
  }
  write_text_file(harness / "accounts/claude/in/fake-sign-in.json",
                  R"({"authMethod":"claude.ai","email":null,"plan":"pro"})");
  auto tarball = fixtures::claude_package();
  registry.publish(HarnessKind::claude, tarball);
  Events events;
  ASSERT_TRUE(install(HarnessKind::claude, events));
  EXPECT_EQ(events.types(), (std::vector<std::string>{"resolving", "downloading", "verifying", "extracting", "done"}));
  EXPECT_FALSE(fs::exists(harness / "claude" / "left-by-the-old-build"));
  EXPECT_TRUE(installed_harness_build(*state, HarnessKind::claude, io)->pinned);
  {
    // The block keeps the accounts locked just for these checks. Index 0 is "in" and index 1 is
    // "out", in the order they were added.
    auto lists = state->accounts.lock();
    EXPECT_FALSE(lists->claude[0].pending);
    EXPECT_EQ(lists->claude[0].email, std::nullopt);
    EXPECT_EQ(lists->claude[0].plan, "pro");
    EXPECT_TRUE(lists->claude[1].pending);
  }
  EXPECT_TRUE(part_entries().empty());
}

TEST_F(HarnessInstall, ProgressIsThrottledToOneRecordPer4MiBAndCarriesTheLengthWhenStated) {
  // A large tarball whose bulk lies outside the package (and so is skipped).
  std::string noise(10 << 20, '\0');
  // Random bytes hardly compress, so the tarball stays above 10 MiB, where zeros would shrink to
  // almost nothing. The fixed seed gives the same bytes on each run.
  std::mt19937_64 random(7);
  for (std::size_t i = 0; i + 8 <= noise.size(); i += 8) {
    auto v = random();
    std::memcpy(noise.data() + i, &v, 8);
  }
  auto tarball = fixtures::make_tgz({{"noise.bin", noise}, {"package/claude", fixtures::fake_agent_bytes()}});
  ASSERT_GT(tarball.size(), std::size_t{10} << 20);
  registry.publish(HarnessKind::claude, tarball);
  Events events;
  ASSERT_TRUE(install(HarnessKind::claude, events));
  auto progress = events.of_type("downloading");
  // One record comes at 0 bytes and then one per 4 MiB written. A tarball a little over 10 MiB
  // passes 4 and 8 MiB but does not reach 12, which makes three.
  ASSERT_EQ(progress.size(), 3u);
  EXPECT_EQ(progress[0]["received"], 0);
  auto second = progress[1]["received"].get<std::uint64_t>();
  auto third = progress[2]["received"].get<std::uint64_t>();
  // Each at the end of the first chunk that reaches the next 4 MiB.
  EXPECT_GE(second, kProgressStep);
  // A record is sent once a chunk has been written, so it can overshoot the step; 256 KiB is the
  // room allowed for that. The third record is measured from the second, not from a fixed 8 MiB
  // mark.
  EXPECT_LT(second, kProgressStep + 256 * 1024);
  EXPECT_GE(third - second, kProgressStep);
  EXPECT_LT(third - second, kProgressStep + 256 * 1024);
  for (const auto& p : progress) EXPECT_EQ(p["total"], tarball.size());

  // Without a stated length every record says so.
  fs::remove_all(harness / "claude");
  // With the build's folder removed, the install has to download again instead of answering done.
  // The bytes are the same, split in two parts, so the published integrity still holds and just
  // the missing length differs.
  test::StubAnswer unmeasured{200, {}, {tarball.substr(0, 1000), tarball.substr(1000)}};
  unmeasured.content_length = false;
  registry.route(registry.tarball_path(HarnessKind::claude), unmeasured);
  Events again;
  ASSERT_TRUE(install(HarnessKind::claude, again));
  ASSERT_EQ(again.of_type("downloading").size(), 3u);
  for (const auto& p : again.of_type("downloading")) EXPECT_TRUE(p["total"].is_null()) << p.dump();
}

// Each failure is one warn line, one "failed" record last, and the rejection.
TEST_F(HarnessInstall, EachFailureIsReportedOnceAndLeavesTheOldBuild) {
  auto good = fixtures::claude_package();
  // Half of the body is sent and the connection is then cut, so the failure arises during the
  // download and not at the checksum.
  test::StubAnswer cut{200, {}, {good.substr(0, good.size() / 2)}};
  cut.cut_short = true;
  // The arrange steps run one at a time inside the loop, each replacing what the registry served
  // for the case before. The downloads flag says whether the tarball must have been requested: a
  // bad integrity string or an unusable package document has to stop the install before that.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string message;  // the whole message, or its start when `prefix`
    bool prefix = false;
    bool downloads = true;
  } cases[] = {
      {"sha256", [&] { registry.publish(HarnessKind::claude, good, "sha256-AAAA"); },
       "unsupported integrity format: sha256-AAAA", false, false},
      {"short", [&] { registry.publish(HarnessKind::claude, good, "sha512"); }, "unsupported integrity format: sha512",
       false, false},
      {"base64", [&] { registry.publish(HarnessKind::claude, good, "sha512-ab!d"); },
       "integrity was not valid base64: invalid symbol '!' at offset 2", false, false},
      {"digest",
       [&] { registry.publish(HarnessKind::claude, good, fixtures::sha512_integrity("something else")); },
       "the downloaded harness failed its checksum"},
      {"404", [&] { registry.route(std::string(fixtures::kClaudeDocPath), {404, {}, {"{}"}}); },
       "registry returned an error: HTTP status 404", true, false},
      {"junk", [&] { registry.route(std::string(fixtures::kClaudeDocPath), {200, {}, {"<html>"}}); },
       "registry response was not readable: ", true, false},
      {"no dist", [&] { registry.route(std::string(fixtures::kClaudeDocPath), {200, {}, {"{\"name\":\"x\"}"}}); },
       "registry response was not readable: ", true, false},
      {"500",
       [&] {
         // Publishing first puts back a good package document after the cases above that replaced
         // it. The route then overrides the tarball's answer alone, so the install gets past
         // resolving and fails at the download.
         registry.publish(HarnessKind::claude, good);
         registry.route(registry.tarball_path(HarnessKind::claude), {500, {}, {"oops"}});
       },
       "download returned an error: HTTP status 500", true},
      {"cut",
       [&] {
         registry.publish(HarnessKind::claude, good);
         registry.route(registry.tarball_path(HarnessKind::claude), cut);
       },
       "download interrupted: ", true},
      {"no program", [&] { registry.publish(HarnessKind::claude, fixtures::make_tgz({{"package/README.md", "hi"}})); },
       "the harness archive did not contain claude"},
  };
  // An outdated build is needed so that the install goes on to the registry instead of answering
  // done. As each failure must leave the build untouched, all the cases start from the same state.
  test::install_fake_agent(claude_exe());
  write_text_file(harness / "claude" / ".version", "0.3.321 12");  // outdated
  const auto old_build = test::read_text_file(claude_exe());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto lines_before = harness_lines().size();
    // The registry's counts add up over all the cases, so each case compares with the count taken
    // just before it.
    const auto tarball_requests = registry.requests_to(registry.tarball_path(HarnessKind::claude));
    c.arrange();
    Events events;
    auto r = install(HarnessKind::claude, events);
    ASSERT_FALSE(r);
    if (c.prefix) EXPECT_TRUE(r.error().starts_with(c.message)) << r.error();
    else EXPECT_EQ(r.error(), c.message);
    ASSERT_FALSE(events.list.empty());
    EXPECT_EQ(events.list.back(), failed_event(r.error()));
    EXPECT_EQ(events.of_type("failed").size(), 1u);
    auto lines = harness_lines();
    ASSERT_GE(lines.size(), lines_before + 1);
    // The pinned test's warning about the old build, then the failure.
    EXPECT_EQ(lines.back(), "[harness] install failed kind=Claude err=" + r.error());
    // The comparison gives true when this case requested the tarball at least once, and that has
    // to equal the flag.
    EXPECT_EQ(registry.requests_to(registry.tarball_path(HarnessKind::claude)) > tarball_requests, c.downloads);
    EXPECT_EQ(test::read_text_file(claude_exe()), old_build);
    if (std::string_view(c.name) == "digest") {
      // The record before failed is verifying, so nothing was unpacked from a package with the
      // wrong digest. The downloaded part file must be gone as well.
      EXPECT_EQ(events.types()[events.list.size() - 2], "verifying");
      EXPECT_FALSE(fs::exists(harness / "claude-0.3.321.tgz.part"));
    }
  }
}

// The version is checked after the new build has been swapped in, so a wrong answer fails the
// install but leaves that build in place. With no record there, the second round asks it again,
// finds it not pinned and downloads once more. An answer of white space alone is trimmed to
// nothing and counts as no version.
TEST_F(HarnessInstall, ABuildThatAnswersTheWrongVersionStaysUnrecordedAndCountsAsOutdated) {
  registry.publish(HarnessKind::claude, fixtures::claude_package());
  for (const auto& [answer, message] :
       {std::pair{"2.1.320 (claude)", "the downloaded harness reports 2.1.320 (claude), not the pinned 2.1.321"},
        std::pair{"  \n ", "the downloaded harness did not report a version"}}) {
    FakeVersion version(answer);
    Events events;
    auto r = install(HarnessKind::claude, events);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), message);
    EXPECT_EQ(events.list.back(), failed_event(message));
    // The new build is in place, without a record: the next test asks it again.
    EXPECT_TRUE(fs::exists(claude_exe()));
    EXPECT_FALSE(fs::exists(harness / "claude" / ".version"));
    EXPECT_FALSE(installed_harness_build(*state, HarnessKind::claude, io)->pinned);
  }
}

TEST_F(HarnessInstall, APinnedIntegrityRefusesADifferentPackage) {
  auto tarball = fixtures::claude_package();
  // This script would answer the right CLI version and is published with its own matching
  // integrity. Only the comparison with the integrity in the settings can therefore refuse it.
  auto other = fixtures::make_tgz({{"package/claude", "#!/bin/sh\necho 2.1.321\n", TarEntry::Type::file, 0755}});
  registry.publish(HarnessKind::claude, other);
  state->install_settings.claude_integrity = fixtures::sha512_integrity(tarball);
  Events events;
  auto r = install(HarnessKind::claude, events);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the registry's integrity does not match the pinned package");
  // The refusal rests on the package document alone, before a single byte of the tarball is
  // requested.
  EXPECT_EQ(registry.requests_to(registry.tarball_path(HarnessKind::claude)), 0u);

  // With the same pinned integrity still set, the package it was computed from installs normally.
  registry.publish(HarnessKind::claude, tarball);
  Events again;
  EXPECT_TRUE(install(HarnessKind::claude, again));
}

}  // namespace
}  // namespace zentrova::commands::harness
