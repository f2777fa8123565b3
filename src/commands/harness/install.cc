/*
 * Finds or installs the pinned build of a harness and reports each stage as a JSON event through a
 * sink. install_harness drives it under a lock per kind: a pinned build ends at once with "done",
 * otherwise the accounts are refreshed with the old program and download_harness runs. That
 * fetches the registry's version document, hashes the tarball while writing it to disk, compares
 * the digest, unpacks into a staging folder, renames that into place and asks the program for its
 * version. The .version record written at the end lets installed_harness_build recognise the build
 * later without running it. Errors travel back as text, and install_harness turns them into a
 * "failed" event.
 */
#include "commands/harness/install.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <future>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "base/base64.h"
#include "base/escaped_text.h"
#include "base/http_client.h"
#include "base/log.h"
#include "base/read_file.h"
#include "commands/harness/auth_probe.h"
#include "commands/coding_agents/cli_env.h"
#include "commands/harness/cli_version.h"
#include "commands/harness/extract.h"
#include "store/text.h"

namespace zentrova::commands::harness {

namespace fs = std::filesystem;

namespace {

auto log() { return base::logger(kHarnessLogTarget); }

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Paths on disk may hold bytes that are not UTF-8; those are replaced here, since the result goes
// into JSON events.
std::string path_text(const fs::path& p) { return store::lossy_utf8(p.native()); }

// A fixed ASCII set, independent of the locale and well defined for negative char values, unlike
// std::isspace.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The pieces are views into text, which has to outlive them.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    // Trailing blanks leave i equal to start at the end of the text, and this check keeps an empty
    // word out.
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Digits with an optional leading "+", nothing else, within the type.
template <class T>
std::optional<T> unsigned_number(std::string_view text) {
  // from_chars takes no plus sign, so one is removed by hand; a second one makes the parse fail,
  // as does a minus. "+12" gives 12, while "12a", "+" and a value too large for T give nothing.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// An optional text as a log line shows it: None, or Some("…") quoted.
std::string optional_debug(const std::optional<std::string>& text) {
  return text ? "Some(" + base::debug_quoted(*text) + ")" : "None";
}

bool same_version(const coding_agents::CliVersion& a, const coding_agents::CliVersion& b) {
  return a.major == b.major && a.minor == b.minor && a.patch == b.patch;
}

// Compares three numbers rather than text, so extra words around the version do not matter. Output
// without a readable version counts as not pinned.
bool reports_pinned(std::string_view output, HarnessKind kind) {
  auto triple = parse_version_triple(output);
  return triple && same_version(*triple, coding_agents::pinned_cli_version_parts(kind));
}

// Follows links, and gives nothing when the path cannot be examined, which callers take as not
// installed.
std::optional<std::uint64_t> executable_size(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

// Takes files and whole folders alike. A missing path is no error and other errors are dropped;
// what is left behind shows up when a later step needs the path.
void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

std::string status_error(const base::HttpHead& head, std::string_view url) {
  return fmt::format("HTTP status {} {} for url ({})", head.status, head.reason, url);
}

bool success(long status) { return status >= 200 && status < 300; }

std::optional<std::uint64_t> content_length(const base::HttpHead& head) {
  // Header names are compared without regard to case, and the first match decides. A malformed
  // value gives no total rather than an error, because the total only serves the progress display.
  for (const auto& [name, value] : head.headers)
    if (strcasecmp(name.c_str(), "content-length") == 0) return unsigned_number<std::uint64_t>(trim(value));
  return std::nullopt;
}

// Used for both requests, the version document and the tarball, so the extra CA file applies to
// each.
base::HttpOptions download_options(const HarnessInstallSettings& settings) {
  base::HttpOptions o;
  o.max_redirects = 10;  // the default allow rule keeps every hop on http or https
  o.connect_timeout = std::chrono::seconds(30);
  o.stall_limit = std::chrono::seconds(60);
  o.extra_ca_file = settings.extra_ca_file;
  return o;
}

// Owns one digest context for a single run: update any number of times, then finish once. The
// result is the 64 raw bytes, not hex, which is the form the decoded integrity value is compared
// in.
struct Sha512 {
  Sha512() : ctx(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx, EVP_sha512(), nullptr); }
  ~Sha512() { EVP_MD_CTX_free(ctx); }
  void update(std::string_view bytes) { EVP_DigestUpdate(ctx, bytes.data(), bytes.size()); }
  std::string finish() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx, out, &n);
    return std::string(reinterpret_cast<char*>(out), n);
  }
  EVP_MD_CTX* ctx;
};

// The registry's version document, read whole (it is small).
std::expected<PackageMeta, std::string> fetch_package_meta(const std::string& url, const base::HttpOptions& options) {
  std::optional<base::HttpHead> head;
  std::string body;
  base::HttpHandlers handlers;
  handlers.on_head = [&](const base::HttpHead& h) { head = h; };
  handlers.on_chunk = [&](std::string_view chunk) {
    // The body of an error answer is of no use, so the transfer is stopped at its first chunk. The
    // head has to arrive before any chunk, since it is read here unchecked.
    if (!success(head->status)) return false;
    body.append(chunk);
    return true;
  };
  auto sent = base::http_perform({"GET", url, {}, std::nullopt}, options, handlers);
  if (!sent && sent.error().stage == base::HttpFailure::Stage::before_head)
    return std::unexpected("registry request failed: " + sent.error().message);
  // Checked before the general transfer error, because refusing the body above can end the request
  // early and the status is the real cause.
  if (head && !success(head->status)) return std::unexpected("registry returned an error: " + status_error(*head, url));
  if (!sent) return std::unexpected("registry response was not readable: " + sent.error().message);
  auto meta = package_meta_from_text(body);
  if (!meta) return std::unexpected("registry response was not readable: " + meta.error());
  return std::move(*meta);
}

// Streams the tarball into `archive` and the digest, sending progress.
std::expected<std::string, std::string> fetch_tarball(const std::string& url, const fs::path& archive,
                                                      const base::HttpOptions& options, const InstallSink& sink) {
  std::optional<base::HttpHead> head;
  // Holds an error from the local file. The handlers can only stop the transfer, so the message
  // waits here until http_perform returns.
  std::optional<std::string> failure;
  std::optional<std::uint64_t> total;
  std::uint64_t received = 0, reported = 0;
  int fd = -1;
  Sha512 digest;
  base::HttpHandlers handlers;
  handlers.on_head = [&](const base::HttpHead& h) {
    head = h;
    if (!success(h.status)) return;
    total = content_length(h);
    // Opened only after a successful status, so an error answer neither creates nor empties the
    // archive. O_TRUNC discards what an interrupted attempt left, and O_CLOEXEC keeps the
    // descriptor out of child programs started meanwhile.
    fd = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      failure = "could not write to " + archive.string() + ": " + errno_text(errno);
      return;
    }
    sink(downloading_event(0, total));
  };
  handlers.on_chunk = [&](std::string_view chunk) {
    if (fd < 0 || failure) return false;
    // Hashed before the loop, which eats chunk from the front as bytes are written and leaves it
    // empty.
    digest.update(chunk);
    while (!chunk.empty()) {
      // A write may take fewer bytes than offered. With 100 bytes and n = 60, the next turn writes
      // the remaining 40.
      auto n = ::write(fd, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failure = "could not write the harness archive: " + errno_text(errno);
        return false;
      }
      chunk.remove_prefix(static_cast<std::size_t>(n));
      received += static_cast<std::uint64_t>(n);
    }
    // Limits the events to one per step rather than one per chunk. If the step were 100 and chunks
    // had 60 bytes, events would come at 120 and 240. The bytes after the last full step are not
    // announced separately.
    if (received - reported >= kProgressStep) {
      reported = received;
      sink(downloading_event(received, total));
    }
    return true;
  };
  auto sent = base::http_perform({"GET", url, {}, std::nullopt}, options, handlers);
  // Resets fd, so a second call does nothing; with no file open it reports success.
  auto close_archive = [&]() -> bool {
    if (fd < 0) return true;
    bool ok = ::close(fd) == 0;
    fd = -1;
    return ok;
  };
  if (!sent) {
    close_archive();
    // A failed local write is what made the handler stop the transfer, so it is reported ahead of
    // the transfer error that followed from it.
    if (failure) return std::unexpected(*failure);
    if (sent.error().stage == base::HttpFailure::Stage::before_head)
      return std::unexpected("download failed: " + sent.error().message);
    return std::unexpected("download interrupted: " + sent.error().message);
  }
  if (head && !success(head->status)) {
    close_archive();
    return std::unexpected("download returned an error: " + status_error(*head, url));
  }
  if (failure) {
    close_archive();
    return std::unexpected(*failure);
  }
  // The result of close matters here, since some file systems report a failed write only at this
  // point.
  if (!close_archive()) return std::unexpected("could not flush the harness archive: " + errno_text(errno));
  return digest.finish();
}

// Before an outdated build is replaced, what it says of each account is the
// last word of that build: signed-in accounts are confirmed with it.
void refresh_accounts(HarnessState& state, HarnessKind kind, const fs::path& executable,
                      boost::asio::io_context& io) {
  auto work_dir = coding_agents::harness_work_dir(state.dir);
  std::vector<Account> accounts;
  {
    auto lists = state.accounts.lock();
    // Works on a copy, so the accounts lock is free again while the programs run and when
    // confirm_account changes the list.
    accounts = accounts_of(*lists, kind);
  }
  std::vector<std::future<AuthOutcome>> probes;
  probes.reserve(accounts.size());
  for (const auto& a : accounts)
    probes.push_back(std::async(std::launch::async, [&, dir = fs::path(a.dir)] {
      return probe_harness_auth(io, kind, executable, work_dir, dir, state.probe_settings);
    }));
  std::vector<AuthOutcome> outcomes;
  for (auto& p : probes) outcomes.push_back(p.get());
  // Outcomes were collected in the order the probes were started, so index i is the same account
  // in both lists. An account in a state other than signed_in is left as it is stored.
  for (std::size_t i = 0; i < accounts.size(); ++i)
    if (outcomes[i].state == AuthOutcome::State::signed_in)
      confirm_account(state, kind, accounts[i].id, outcomes[i].identity);
}

}  // namespace

Json install_event(std::string_view type) {
  Json j = Json::object();
  j["type"] = type;
  return j;
}

Json downloading_event(std::uint64_t received, std::optional<std::uint64_t> total) {
  Json j = install_event("downloading");
  j["received"] = received;
  // The key is present even when the length is unknown, with null as its value, so a reader can
  // tell that from a total of 0.
  j["total"] = total ? Json(*total) : Json(nullptr);
  return j;
}

Json done_event(std::string_view path, std::string_view version) {
  Json j = install_event("done");
  j["path"] = path;
  j["version"] = version;
  return j;
}

Json failed_event(std::string_view message) {
  Json j = install_event("failed");
  j["message"] = message;
  return j;
}

// Keyed by kind, so two installs of the same kind wait for each other while different kinds can
// run side by side.
std::shared_ptr<std::mutex> harness_install_lock(HarnessState& state, HarnessKind kind) {
  return state.install_locks.get_or_insert(std::string(kit::kind_word(kind)),
                                           [] { return std::make_shared<std::mutex>(); });
}

std::optional<coding_agents::CliVersion> parse_version_triple(std::string_view text) {
  for (auto word : words(text)) {
    std::uint32_t parts[3];
    std::size_t found = 0;
    std::size_t at = 0;
    while (found < 3) {
      auto dot = word.find('.', at);
      auto piece = word.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at);
      auto n = unsigned_number<std::uint32_t>(piece);
      if (!n) break;
      parts[found++] = *n;
      if (dot == std::string_view::npos) break;
      at = dot + 1;
    }
    if (found == 3) return coding_agents::CliVersion{parts[0], parts[1], parts[2]};
  }
  return std::nullopt;
}

// A record, when there is one, decides alone and the probe output is not consulted. With want
// "1.2.3" and size 900, "1.2.3 900" matches, "1.2.3 800" does not, as the executable changed after
// it was recorded, and "1.2.3" alone or with an unreadable size is accepted on the version. An
// empty record never matches.
bool matches_pinned_build(const std::optional<std::string>& record, const std::optional<std::string>& probe_output,
                          std::string_view want, std::uint64_t size, HarnessKind kind) {
  if (record) {
    auto w = words(*record);
    if (w.empty() || w[0] != want) return false;
    if (w.size() >= 2)
      if (auto recorded = unsigned_number<std::uint64_t>(w[1])) return *recorded == size;
    return true;
  }
  return probe_output && reports_pinned(*probe_output, kind);
}

void record_installed_version(const fs::path& folder, std::string_view version, const fs::path& executable) {
  std::string content(version);
  // Written as version, space, size, the two words matches_pinned_build reads. If the size cannot
  // be read, the version stands alone.
  if (auto size = executable_size(executable)) content += " " + std::to_string(*size);
  // A failed write is only logged: the build itself works, and without a record the next check
  // asks the program again.
  if (auto written = base::write_file_atomic(folder / ".version", content); !written)
    log()->warn("[harness] could not record the installed version err={}", written.error().message);
}

std::optional<InstalledBuild> installed_harness_build(HarnessState& state, HarnessKind kind,
                                                      boost::asio::io_context& io) {
  auto package = coding_agents::harness_package(kind);
  if (!package) return std::nullopt;
  auto kind_folder = state.dir / kit::kind_word(kind);
  auto executable = kind_folder / package->binary;
  auto size = executable_size(executable);
  if (!size) return std::nullopt;
  InstalledBuild build{path_text(executable), false};
  std::optional<std::string> record;
  // A file that exists but is empty still counts as a record; it then fails to match, and the
  // program is not run.
  if (auto text = base::read_whole_file(kind_folder / ".version")) record = std::string(trim(*text));
  if (record) {
    build.pinned = matches_pinned_build(record, std::nullopt, package->version, *size, kind);
  } else {
    // Running the program is the slow way, used only when there is no record. A matching answer is
    // recorded, so the next call can skip it.
    auto output = probe_cli_version(io, executable, kind, coding_agents::harness_work_dir(state.dir));
    build.pinned = matches_pinned_build(std::nullopt, output, package->version, *size, kind);
    if (build.pinned) record_installed_version(kind_folder, package->version, executable);
  }
  if (!build.pinned)
    log()->warn("[harness] {} is not the pinned build marker={} size={} want={}", build.path, optional_debug(record),
                *size, package->version);
  return build;
}

// The order of steps protects the installed build: until the archive has passed its checksum and
// been unpacked, kind_folder is not touched, so a failure up to then leaves the old program in
// place. An error is returned without a "failed" event; sending that is left to the caller.
std::expected<DownloadedBuild, std::string> download_harness(const fs::path& harness, const fs::path& kind_folder,
                                                             const InstallSink& sink, HarnessKind kind,
                                                             const HarnessInstallSettings& settings,
                                                             boost::asio::io_context& io) {
  sink(install_event("resolving"));
  {
    std::error_code ec;
    fs::create_directories(harness, ec);
    if (ec) return std::unexpected("could not create " + harness.string() + ": " + ec.message());
  }
  auto package = coding_agents::harness_package(kind);
  if (!package) return std::unexpected(package.error());
  const auto options = download_options(settings);

  auto meta = fetch_package_meta(settings.registry + "/" + package->name + "/" + package->version, options);
  if (!meta) return std::unexpected(meta.error());
  const auto& integrity = meta->dist.integrity;
  // The prefix is 7 characters long, which is where the decoding below starts. Other algorithms,
  // such as "sha1-", are refused because only SHA-512 is computed.
  if (integrity.size() < 7 || !integrity.starts_with("sha512-"))
    return std::unexpected("unsupported integrity format: " + integrity);
  auto expected = base::base64_decode_checked(std::string_view(integrity).substr(7));
  if (!expected) return std::unexpected("integrity was not valid base64: " + expected.error().describe());
  // The digest and the address come from one answer; a pinned value keeps a
  // registry that answers both from choosing what runs next.
  if (const auto& pinned = settings.pinned_integrity(kind); pinned && *pinned != integrity)
    return std::unexpected(std::string("the registry's integrity does not match the pinned package"));

  const std::string word(kit::kind_word(kind));
  // The word codex and version 1.2.3 would give "codex-1.2.3.tgz.part", beside the final folder.
  auto archive = harness / (word + "-" + package->version + ".tgz.part");
  auto digest = fetch_tarball(meta->dist.tarball, archive, options, sink);
  if (!digest) return std::unexpected(digest.error());

  sink(install_event("verifying"));
  // Both sides are raw bytes. The check comes before extraction, so unverified content is never
  // unpacked, and a bad archive is deleted.
  if (*digest != *expected) {
    remove_quietly(archive);
    return std::unexpected(std::string("the downloaded harness failed its checksum"));
  }

  sink(install_event("extracting"));
  auto staging = harness / (word + ".part");
  // Files left by an interrupted extraction would otherwise mix with the new ones and be moved
  // into place with them.
  remove_quietly(staging);
  std::expected<void, std::string> extracted;
  // An exception becomes an ordinary error text here, so install_harness can still log it and send
  // its "failed" event.
  try {
    extracted = extract_harness_archive(archive, staging, package->binary, package->vendor);
  } catch (const std::exception& e) {
    extracted = std::unexpected(std::string("extraction task failed: ") + e.what());
  }
  if (!extracted) return std::unexpected(extracted.error());
  remove_quietly(archive);

  auto retired = harness / (word + "-previous.part");
  remove_quietly(retired);
  struct stat st {};
  // The old folder has to move aside, because rename cannot replace a folder that has files in it.
  // On a first install lstat finds nothing and the step is skipped; unlike stat, it also sees a
  // link whose target is gone.
  if (::lstat(kind_folder.c_str(), &st) == 0 && ::rename(kind_folder.c_str(), retired.c_str()) != 0)
    return std::unexpected("could not retire the previous harness: " + errno_text(errno));
  if (::rename(staging.c_str(), kind_folder.c_str()) != 0)
    return std::unexpected("could not place the harness binary: " + errno_text(errno));
  // The old build is deleted only now that the new one stands in its place.
  remove_quietly(retired);

  auto executable = kind_folder / package->binary;
  auto answer = probe_cli_version(io, executable, kind, coding_agents::harness_work_dir(harness));
  if (!answer) return std::unexpected(std::string("the downloaded harness did not report a version"));
  if (!reports_pinned(*answer, kind))
    return std::unexpected("the downloaded harness reports " + *answer + ", not the pinned " +
                           coding_agents::pinned_cli_version(kind));
  // Recorded only once the build answered with the pinned version: a record
  // is what later starts trust without asking the program again.
  record_installed_version(kind_folder, package->version, executable);
  return DownloadedBuild{path_text(executable), std::move(*answer)};
}

std::expected<std::string, std::string> install_harness(HarnessState& state, HarnessKind kind, const InstallSink& sink,
                                                        boost::asio::io_context& io) {
  auto lock = harness_install_lock(state, kind);
  // A second caller waits here, then finds the build the first one installed and ends with "done"
  // instead of downloading again. The shared pointer above keeps the mutex alive until after it is
  // unlocked.
  std::lock_guard held(*lock);
  if (auto build = installed_harness_build(state, kind, io); build && build->pinned) {
    auto package = coding_agents::harness_package(kind);
    sink(done_event(build->path, package ? package->version : std::string()));
    return build->path;
  }
  // Has to come before the download, which replaces the old program these probes run. On a first
  // install there is no program to ask.
  if (auto outdated = coding_agents::managed_harness_binary(state.dir, kind)) refresh_accounts(state, kind, *outdated, io);
  auto downloaded = download_harness(state.dir, state.dir / kit::kind_word(kind), sink, kind, state.install_settings, io);
  if (!downloaded) {
    log()->warn("[harness] install failed kind={} err={}", kit::kind_display(kind), downloaded.error());
    sink(failed_event(downloaded.error()));
    return std::unexpected(downloaded.error());
  }
  log()->info("[harness] installed kind={} path={} version={}", kit::kind_display(kind), downloaded->path,
              downloaded->version);
  sink(done_event(downloaded->path, downloaded->version));
  return downloaded->path;
}

}  // namespace zentrova::commands::harness
