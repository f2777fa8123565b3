/*
 * Finds a newer release, downloads its package, verifies it and installs it. Updater::build
 * refuses unusable settings up front; check then asks the endpoints in turn and has
 * release_from_manifest turn the first successful answer into an Update. That Update carries its
 * own copy of the settings, so download and install need no Updater. Both of them run
 * verify_package, so bytes that changed between the two steps are refused. Failures travel as text
 * in std::expected, while "nothing newer" is an empty optional and no error.
 */
#include "shell/updater/updater.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/http_client.h"
#include "base/log.h"
#include "shell/updater/minisign.h"

extern char** environ;

namespace zentrova::shell::updater {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kTarget = "zentrova_desktop_lib::shell::updater";
constexpr std::string_view kPlatform = "linux-x86_64";

std::string unexpected_text(std::string_view field, std::string_view why) {
  return fmt::format("invalid value for `{}`: {}", field, why);
}

// ---- HTTP ----

struct HttpAnswer {
  long status = 0;
  std::string reason;
  std::string body;
};

// An address that cannot be parsed counts as not https.
bool is_https(std::string_view url) {
  auto parts = base::url_scheme_host(url);
  return parts && parts->scheme == "https";
}

// One GET over https (redirects too), within the settings' time limit and at
// most `limit` bytes of body; `what` names the body in the error of a larger one.
std::expected<HttpAnswer, std::string> http_get(const std::string& url, const char* accept,
                                                const UpdaterSettings& settings, std::size_t limit,
                                                std::string_view what) {
  base::HttpOptions options;
  options.allow = is_https;
  options.max_redirects = 10;
  options.total_limit = settings.timeout;
  options.extra_ca_file = settings.extra_ca_file;
  HttpAnswer answer;
  bool too_large = false;
  // No content encoding is asked for: the limit holds for the bytes that
  // arrive, and a small compressed answer cannot unpack into a huge one.
  base::HttpHandlers handlers;
  // Only lengths of up to 19 digits are converted, which always fit 64 bits, so stoull cannot
  // overflow. Any other value is passed over, and the count in on_chunk still keeps the limit.
  handlers.on_head = [&](const base::HttpHead& head) {
    answer.status = head.status;
    answer.reason = head.reason;
    // A length that is already too large ends the transfer before its body.
    for (const auto& [name, value] : head.headers)
      if (strcasecmp(name.c_str(), "content-length") == 0 && value.size() < 20 &&
          value.find_first_not_of("0123456789") == std::string::npos && !value.empty() && std::stoull(value) > limit)
        too_large = true;
  };
  handlers.on_chunk = [&](std::string_view chunk) {
    // The body never exceeds `limit`, so the subtraction cannot wrap: with a limit of 100 and 90
    // bytes held, a chunk of 10 fits and one of 11 is refused.
    if (too_large || chunk.size() > limit - answer.body.size()) {
      too_large = true;
      // Swapping with an empty string releases the memory, where clear() could keep it.
      std::string().swap(answer.body);
      return false;
    }
    answer.body.append(chunk);
    return true;
  };
  base::HttpRequest request{"GET", url, {{"Accept", accept}, {"User-Agent", settings.user_agent}}, std::nullopt};
  auto outcome = base::http_perform(request, options, handlers);
  // Asked before the outcome, so the size message wins over whatever error a refused chunk leads
  // to.
  if (too_large) return std::unexpected(fmt::format("the update {} is larger than {} bytes", what, limit));
  if (!outcome) return std::unexpected(fmt::format("error sending request for url ({}): {}", url, outcome.error().message));
  return answer;
}

// Empty when the address does not parse. Schemes unknown to curl are let through, so that build()
// can tell an insecure endpoint from an invalid one.
std::optional<std::string> url_scheme(std::string_view url) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<std::string> out;
  std::string text(url);
  char* scheme = nullptr;
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK)
    out = scheme;
  // Runs on the failure path too, as curl_free accepts null.
  curl_free(scheme);
  curl_url_cleanup(u);
  return out;
}

// ---- manifest ----

bool digits(std::string_view s, std::size_t at, std::size_t n) {
  // A true result also proves that s reaches at least to at + n, which the callers rely on before
  // they index or convert.
  if (at + n > s.size()) return false;
  for (std::size_t i = at; i < at + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}
// Checks nothing itself: digits() must have accepted the same range first.
int number_at(std::string_view s, std::size_t at, std::size_t n) {
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

// RFC 3339 date-time: "YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)". Answers why not.
std::optional<std::string> rfc3339_problem(std::string_view s) {
  // The tests run left to right so that no index passes the end: digits(s, 0, 4) proves four
  // characters, and the size test before s[4] proves the fifth. The time below is read in the same
  // way.
  if (!digits(s, 0, 4) || s.size() < 5 || s[4] != '-' || !digits(s, 5, 2) || s.size() < 8 || s[7] != '-' ||
      !digits(s, 8, 2))
    return "not a date of the form YYYY-MM-DD";
  int year = number_at(s, 0, 4), month = number_at(s, 5, 2), day = number_at(s, 8, 2);
  // February is listed with 29 days and the leap test takes the last one back: 2000-02-29 passes,
  // while 1900-02-29 and 2023-02-29 do not.
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return "month out of range";
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day < 1 || day > kDays[month - 1] || (month == 2 && day == 29 && !leap)) return "day out of range";
  if (s.size() < 11 || (s[10] != 'T' && s[10] != 't' && s[10] != ' ')) return "no time after the date";
  if (!digits(s, 11, 2) || s.size() < 14 || s[13] != ':' || !digits(s, 14, 2) || s.size() < 17 || s[16] != ':' ||
      !digits(s, 17, 2))
    return "not a time of the form HH:MM:SS";
  // Second 60 is allowed because RFC 3339 has leap seconds.
  if (number_at(s, 11, 2) > 23 || number_at(s, 14, 2) > 59 || number_at(s, 17, 2) > 60) return "time out of range";
  // "YYYY-MM-DDTHH:MM:SS" is 19 characters long, so this is the first position after the seconds.
  std::size_t at = 19;
  if (at < s.size() && s[at] == '.') {
    std::size_t start = ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    if (at == start) return "no digits after the decimal point";
  }
  if (at == s.size()) return "no time zone offset";
  if (s[at] == 'Z' || s[at] == 'z') return at + 1 == s.size() ? std::nullopt : std::optional<std::string>("trailing input");
  if (s[at] != '+' && s[at] != '-') return "invalid time zone offset";
  // Counted from the sign, the hours are at 1, the colon at 3 and the minutes at 4. "+02:00" thus
  // takes six characters, and the text must end at at + 6.
  if (!digits(s, at + 1, 2) || at + 3 >= s.size() || s[at + 3] != ':' || !digits(s, at + 4, 2))
    return "invalid time zone offset";
  if (number_at(s, at + 1, 2) > 23 || number_at(s, at + 4, 2) > 59) return "time zone offset out of range";
  if (at + 6 != s.size()) return "trailing input";
  return std::nullopt;
}

// An optional string member; null counts as absent.
std::expected<std::optional<std::string>, std::string> optional_string(const Json& manifest, const char* field) {
  auto it = manifest.find(field);
  // The empty optional means absent; a value of another type is an error, so callers can report
  // the two differently.
  if (it == manifest.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return std::unexpected(unexpected_text(field, "expected a string"));
  return it->get<std::string>();
}

struct Artifact {
  std::string url;
  std::string signature;
};

// Serves both manifest layouts: `entry` is one member of `platforms`, or the whole manifest when
// it has no such object.
std::expected<Artifact, std::string> artifact(const Json& entry) {
  auto url = optional_string(entry, "url");
  if (!url) return std::unexpected(url.error());
  if (!*url) return std::unexpected(std::string("the `url` field was not set on the updater response"));
  auto signature = optional_string(entry, "signature");
  if (!signature) return std::unexpected(signature.error());
  if (!*signature) return std::unexpected(std::string("the `signature` field was not set on the updater response"));
  return Artifact{std::move(**url), std::move(**signature)};
}

std::expected<Artifact, std::string> platform_artifact(const Json& platforms, BundleType kind) {
  std::string fallback(kPlatform);
  // A deb copy looks for "linux-x86_64-deb" and then for "linux-x86_64". A key whose value is no
  // object is passed over, but the first object found decides: if it lacks a url or signature,
  // that error is returned and the fallback is not tried.
  if (kind != BundleType::unknown) {
    std::string specific = fmt::format("{}-{}", kPlatform, bundle_type_name(kind));
    for (const auto& key : {specific, fallback})
      if (auto it = platforms.find(key); it != platforms.end() && it->is_object()) return artifact(*it);
    return std::unexpected(fmt::format(
        "None of the fallback platforms `{}`/`{}` were found in the response `platforms` object", specific, fallback));
  }
  if (auto it = platforms.find(fallback); it != platforms.end() && it->is_object()) return artifact(*it);
  return std::unexpected(fmt::format("the platform `{}` was not found in the response `platforms` object", fallback));
}

// ---- verification and installation ----

// The last path segment of the download address, percent-decoded.
std::string package_file_name(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return {};
  std::string out;
  char* path = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_PATH, &path, CURLU_URLDECODE) == CURLUE_OK) {
    // "/dl/app.deb" gives "app.deb", and a path that ends in "/" gives an empty name. Decoding
    // comes before the split, so an encoded slash separates segments as well.
    std::string_view p(path);
    out = p.substr(p.find_last_of('/') + 1);
  }
  curl_free(path);
  curl_url_cleanup(u);
  return out;
}

// The value of `name:` among the tab-separated fields of a trusted comment.
std::optional<std::string_view> comment_field(std::string_view comment, std::string_view name) {
  // In "timestamp:1\tfile:a.deb\tversion:1.2.3" the name "file" gives "a.deb". The colon must
  // follow the name directly, so "file" does not match "filename:x". The first match wins, and the
  // result points into `comment`.
  while (!comment.empty()) {
    auto tab = comment.find('\t');
    auto field = comment.substr(0, tab);
    if (field.size() > name.size() && field.starts_with(name) && field[name.size()] == ':')
      return field.substr(name.size() + 1);
    comment = tab == std::string_view::npos ? std::string_view() : comment.substr(tab + 1);
  }
  return std::nullopt;
}

// The trusted comment is read only after verify_minisign has accepted key, bytes and signature.
// `file` and `version_text` are views into `comment`, which therefore has to outlive the error
// message below.
std::expected<void, std::string> verify_package(const Update& update, std::string_view bytes) {
  auto key = decode_configured_public_key(update.settings.pubkey);
  if (!key) return std::unexpected(key.error());
  auto signature = base::base64_decode(update.signature);
  if (!signature) return std::unexpected(std::string("the update signature is not Base64 text"));
  auto comment = verify_minisign(*key, bytes, *signature);
  if (!comment) return std::unexpected(comment.error());
  // A genuine package of another release must not pass for this one.
  auto file = comment_field(*comment, "file");
  auto version_text = comment_field(*comment, "version");
  auto version = version_text ? SemVer::parse(*version_text) : std::nullopt;
  auto offered = SemVer::parse(update.version);
  auto expected_file = package_file_name(update.download_url);
  // The file name must match exactly, while versions compare by precedence: a signed "1.2.3+b1"
  // passes for an offered "1.2.3". A missing file or version field is a mismatch.
  if (!file || *file != expected_file || !version || !offered || !(*version == *offered))
    return std::unexpected(fmt::format("the signed package is `{}` version `{}`, not the offered `{}` version `{}`",
                                       file.value_or(""), version_text.value_or(""), expected_file, update.version));
  return {};
}

// Reads errno, so it must be called before another system call can change it.
std::string os_error(std::string_view what, const std::filesystem::path& path) {
  return fmt::format("{} {}: {}", what, path.string(), std::strerror(errno));
}

// Writes all of `bytes` to `fd` and flushes them to the disk.
bool write_synced(int fd, std::string_view bytes) {
  // write may take only part of the bytes, so the loop goes on with the rest. An interrupted call
  // is repeated; a zero result counts as failure, which keeps the loop from spinning.
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ::fsync(fd) == 0;
}

// A temporary sibling with the original's mode takes the place of the image
// by a rename, so the file is never seen half written.
std::expected<void, std::string> replace_appimage(const std::filesystem::path& target, std::string_view bytes) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return std::unexpected(os_error("cannot read", target));
  // The sibling lies in the target's own folder because rename cannot cross file systems. mkostemp
  // replaces the X letters in `temp` itself, so later uses name the file that was really created.
  std::string temp = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error("cannot create a file beside", target));
  // mkostemp creates the file with mode 0600; without the original's permission bits the new image
  // could not be executed. The mask drops the file type from st_mode.
  bool ok = write_synced(fd, bytes) && ::fchmod(fd, st.st_mode & 07777) == 0;
  // The text is made before close, which may overwrite errno.
  std::string failure = ok ? std::string() : os_error("cannot write", temp);
  // The descriptor is closed in either case, but a failing close is reported only when nothing
  // failed earlier.
  if (::close(fd) != 0 && ok) {
    ok = false;
    failure = os_error("cannot write", temp);
  }
  // A process still running from the old image keeps its open file; only the name moves to the new
  // one.
  if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
    ok = false;
    failure = os_error("cannot replace", target);
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return std::unexpected(failure);
  }
  // Syncing the folder makes the rename itself last through a power loss. Failure is ignored,
  // since the image is already in place.
  if (int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

// The verified package goes to a folder only this user can enter; the
// system's package tool installs it from there with administrator rights.
std::expected<void, std::string> install_deb(const UpdaterSettings& settings, std::string_view bytes) {
  auto log = base::logger(kTarget);
  std::error_code ec;
  std::string dir = (std::filesystem::temp_directory_path(ec) / "zentrova-update-XXXXXX").string();
  // mkdtemp creates the folder with mode 0700 and writes the final name into `dir`.
  if (ec || ::mkdtemp(dir.data()) == nullptr) {
    log->warn("[updater] cannot create a folder for the package: {}", std::strerror(errno));
    return std::unexpected(std::string(kDebInstallFailed));
  }
  std::filesystem::path package = std::filesystem::path(dir) / "update.deb";
  std::expected<void, std::string> result;
  int fd = ::open(package.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  bool written = fd >= 0 && write_synced(fd, bytes);
  // close stands first in the expression so that it also runs after a failed write.
  if (fd >= 0) written = ::close(fd) == 0 && written;
  if (!written) {
    log->warn("[updater] {}", os_error("cannot write", package));
    result = std::unexpected(std::string(kDebInstallFailed));
  } else {
    // A runner from the settings takes the place of run_program. The conditional makes a
    // temporary, which the const reference keeps alive to the end of the block.
    const ProgramRunner& runner = settings.run_privileged ? settings.run_privileged : ProgramRunner(run_program);
    // The arguments are passed as a list with no shell between, so the path needs no quoting. "-y"
    // answers the tool's question, as run_program gives its child no input.
    auto status = runner({"/usr/bin/pkexec", "/usr/bin/apt-get", "install", "-y", package.string()});
    if (!status) {
      log->warn("[updater] cannot run the package tool: {}", status.error());
      result = std::unexpected(std::string(kDebInstallFailed));
    } else if (*status == 126 || *status == 127) {
      // pkexec's own statuses: the prompt was dismissed, or authorization failed.
      result = std::unexpected(std::string(kAuthenticationFailed));
    } else if (*status != 0) {
      log->warn("[updater] the package tool failed status={}", *status);
      result = std::unexpected(std::string(kDebInstallFailed));
    }
  }
  // Only now may the folder go: the tool has read the package by the time the runner returns. A
  // failed removal does not change the result.
  std::filesystem::remove_all(dir, ec);
  return result;
}

}  // namespace

// These names are part of the manifest's platform keys and of filled endpoints, so changing one
// changes what a server must offer.
std::string_view bundle_type_name(BundleType type) {
  switch (type) {
    case BundleType::appimage: return "appimage";
    case BundleType::deb: return "deb";
    case BundleType::rpm: return "rpm";
    case BundleType::unknown: break;
  }
  return "unknown";
}

// Starts a program and waits for it. Its exit status is returned as a value even when it is not
// zero; errors are a failed start, a failed wait and an end by signal.
std::expected<int, std::string> run_program(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::unexpected(std::string("no program"));
  std::vector<char*> args;
  // posix_spawn asks for char* but does not write to the strings. They belong to `argv`, which
  // outlives the call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so argv[0] has to be a path. It returns its error number
  // instead of setting errno, hence strerror(rc).
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(fmt::format("cannot run {}: {}", argv[0], std::strerror(rc)));
  int status = 0;
  // A signal handled in this process may interrupt the wait; giving up then would leave the child
  // unreaped.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(fmt::format("cannot wait for {}: {}", argv[0], std::strerror(errno)));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return std::unexpected(fmt::format("{} ended by signal {}", argv[0], WTERMSIG(status)));
}

std::string fill_endpoint(std::string_view templ, const UpdaterSettings& settings) {
  std::string out(templ);
  auto replace_all = [&out](std::string_view from, std::string_view to) {
    // The search goes on after the inserted text, so a value that contains its own placeholder
    // cannot loop forever.
    for (auto p = out.find(from); p != std::string::npos; p = out.find(from, p + to.size())) out.replace(p, from.size(), to);
  };
  const std::pair<std::string_view, std::string_view> values[] = {
      {"current_version", settings.current_version},
      {"target", "linux"},
      {"arch", "x86_64"},
      {"bundle_type", bundle_type_name(settings.bundle_type)},
  };
  for (const auto& [name, value] : values) {
    replace_all(fmt::format("{{{{{}}}}}", name), value);
    replace_all(fmt::format("%7B%7B{}%7D%7D", name), value);
    replace_all(fmt::format("%7b%7b{}%7d%7d", name), value);
  }
  return out;
}

std::expected<Updater, std::string> Updater::build(UpdaterSettings settings) {
  if (settings.endpoints.empty()) return std::unexpected(std::string(kNoEndpoints));
  for (const auto& endpoint : settings.endpoints) {
    // The filled address is checked, as it is the one check() will request. One bad endpoint
    // refuses the whole settings, even if others are usable.
    auto scheme = url_scheme(fill_endpoint(endpoint, settings));
    if (!scheme) return std::unexpected(fmt::format("invalid updater endpoint `{}`", endpoint));
    if (*scheme != "https") return std::unexpected(std::string(kInsecureEndpoint));
  }
  // Decoded only to report a bad key early; verify_package decodes it again from the settings.
  if (auto key = decode_configured_public_key(settings.pubkey); !key) return std::unexpected(key.error());
  auto current = SemVer::parse(settings.current_version);
  if (!current) return std::unexpected(fmt::format("the running version `{}` is not a semantic version", settings.current_version));
  Updater u;
  u.settings_ = std::move(settings);
  u.current_ = *current;
  return u;
}

std::expected<std::optional<Update>, std::string> Updater::check() const {
  std::string last_error(kNoValidRelease);
  for (const auto& endpoint : settings_.endpoints) {
    auto answer = http_get(fill_endpoint(endpoint, settings_), "application/json", settings_,
                           settings_.max_manifest_bytes, "manifest");
    if (!answer) {
      last_error = answer.error();
      continue;
    }
    // 204 is the server's word that there is no update. It ends the check, and later endpoints are
    // not asked.
    if (answer->status == 204) return std::nullopt;
    if (answer->status < 200 || answer->status > 299) {
      last_error = kUnsuccessfulStatus;
      continue;
    }
    // The first 2xx answer decides: if its manifest is bad, that error is returned and the
    // remaining endpoints are not tried. Only transport errors and other statuses move on to the
    // next one.
    return release_from_manifest(answer->body, settings_, current_);
  }
  return std::unexpected(last_error);
}

std::expected<std::optional<Update>, std::string> release_from_manifest(std::string_view body,
                                                                        const UpdaterSettings& settings,
                                                                        const SemVer& current) {
  // With exceptions switched off, a syntax error gives a discarded value, which the next line
  // turns into an ordinary error.
  Json manifest = Json::parse(body, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) return std::unexpected(std::string(kNoValidRelease));

  auto version_text = optional_string(manifest, "version");
  if (!version_text) return std::unexpected(version_text.error());
  if (!*version_text) return std::unexpected(std::string("the `version` field was not set on the updater response"));
  auto version = SemVer::parse(**version_text);
  if (!version) return std::unexpected(unexpected_text("version", "not a semantic version"));
  auto notes = optional_string(manifest, "notes");
  if (!notes) return std::unexpected(notes.error());
  auto pub_date = optional_string(manifest, "pub_date");
  if (!pub_date) return std::unexpected(pub_date.error());
  if (*pub_date)
    if (auto problem = rfc3339_problem(**pub_date)) return std::unexpected(unexpected_text("pub_date", *problem));

  const Json* platforms = nullptr;
  if (auto it = manifest.find("platforms"); it != manifest.end() && !it->is_null()) {
    if (!it->is_object()) return std::unexpected(unexpected_text("platforms", "expected an object"));
    platforms = &*it;
  }
  std::optional<Artifact> flat;
  // Without `platforms` the url and signature stand at the top level. They are checked before the
  // versions are compared, so a flat manifest lacking them is an error even when nothing is newer.
  // A missing platform entry is reported only for a newer release.
  if (!platforms) {
    auto a = artifact(manifest);
    if (!a) return std::unexpected(a.error());
    flat = std::move(*a);
  }
  // Equal and older versions are no update, so there is no downgrade. Build metadata does not
  // count: "1.2.3+b2" is not newer than "1.2.3".
  if (!(*version > current)) return std::nullopt;

  auto chosen = platforms ? platform_artifact(*platforms, settings.bundle_type)
                          : std::expected<Artifact, std::string>(std::move(*flat));
  if (!chosen) return std::unexpected(chosen.error());
  // An address that does not parse gives an empty optional, which is unequal to "https" and so is
  // refused as well.
  if (url_scheme(chosen->url) != "https")
    return std::unexpected(fmt::format("the update download URL {} does not use the `https` protocol", chosen->url));
  Update update;
  // Written back from the parsed form, so "v1.2.3" in the manifest becomes "1.2.3".
  update.version = version->to_string();
  update.notes = std::move(*notes);
  update.pub_date = std::move(*pub_date);
  update.download_url = std::move(chosen->url);
  update.signature = std::move(chosen->signature);
  update.settings = settings;
  return update;
}

std::expected<std::string, std::string> download(const Update& update) {
  auto answer = http_get(update.download_url, "application/octet-stream", update.settings,
                         update.settings.max_package_bytes, "package");
  if (!answer) return std::unexpected(answer.error());
  if (answer->status < 200 || answer->status > 299) {
    std::string status = answer->reason.empty() ? std::to_string(answer->status)
                                                : fmt::format("{} {}", answer->status, answer->reason);
    return std::unexpected(fmt::format("Download request failed with status: {}", status));
  }
  // Unverified bytes do not leave this function: on a mismatch the caller gets the error and the
  // body is dropped.
  if (auto ok = verify_package(update, answer->body); !ok) return std::unexpected(ok.error());
  return std::move(answer->body);
}

std::expected<void, std::string> install(const Update& update, std::string_view bytes) {
  // The bytes come back through the caller and may have been stored meanwhile, so the check in
  // download() does not cover them.
  if (auto ok = verify_package(update, bytes); !ok) return std::unexpected(ok.error());
  const auto& settings = update.settings;
  // An AppImage path decides before bundle_type is looked at. The cause of a failed replacement
  // goes to the log, and the caller gets the fixed text.
  if (settings.appimage) {
    if (auto r = replace_appimage(*settings.appimage, bytes); !r) {
      base::logger(kTarget)->warn("[updater] AppImage not replaced: {}", r.error());
      return std::unexpected(std::string(kInstallFailed));
    }
    return {};
  }
  if (settings.bundle_type == BundleType::deb) return install_deb(settings, bytes);
  base::logger(kTarget)->warn("[updater] no installer for packages of kind {}", bundle_type_name(settings.bundle_type));
  return std::unexpected(std::string(kInstallFailed));
}

std::optional<std::filesystem::path> running_appimage(const std::optional<std::string>& appimage,
                                                      const std::optional<std::string>& appdir,
                                                      const std::filesystem::path& executable) {
  if (!appimage || !appdir) return std::nullopt;
  std::filesystem::path image(*appimage), mount(*appdir);
  if (!image.is_absolute() || !mount.is_absolute()) return std::nullopt;
  std::error_code ec;
  // Links are resolved so that replace_appimage later renames over the file itself and not over a
  // link to it. A path that does not exist fails here.
  auto real = std::filesystem::canonical(image, ec);
  if (ec || !std::filesystem::is_regular_file(real, ec)) return std::nullopt;
  auto root = std::filesystem::weakly_canonical(mount, ec);
  if (ec) return std::nullopt;
  auto exe = executable.lexically_normal();
  // Compares whole path elements: "/tmp/.mount_ab" is not taken for a parent of
  // "/tmp/.mount_abc/usr/bin/x", as a text prefix would be. The executable must lie below the
  // mount for the image to count as the running one.
  auto [r, e] = std::mismatch(root.begin(), root.end(), exe.begin(), exe.end());
  // An empty last element is the trailing "/" of the mount's path.
  if (r != root.end() && !(std::next(r) == root.end() && r->empty())) return std::nullopt;
  if (e == exe.end()) return std::nullopt;  // the mount itself is no executable
  return real;
}

std::filesystem::path current_executable() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::string text = exe.string();
  // Linux adds this ending to the link once the running file has been removed or replaced, as
  // after an upgrade. Without it the path names whatever now stands in the old place, which is
  // what a restart has to run. If the link cannot be read, the result is empty.
  constexpr std::string_view kDeleted = " (deleted)";
  if (text.ends_with(kDeleted)) text.resize(text.size() - kDeleted.size());
  return text;
}

BundleType detect_bundle_type(const std::optional<std::filesystem::path>& appimage) {
  if (appimage) return BundleType::appimage;
  // The package database does not change under a running copy: asked once.
  static const BundleType kind = [] {
    // dpkg-query -S exits with 0 when a package owns the path. On a system without the tool
    // run_program gives an error, and the kind is unknown.
    auto owned = run_program({"/usr/bin/dpkg-query", "-S", current_executable().string()});
    return owned && *owned == 0 ? BundleType::deb : BundleType::unknown;
  }();
  return kind;
}

}  // namespace zentrova::shell::updater
