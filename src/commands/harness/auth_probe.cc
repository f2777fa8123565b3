/*
 * Finds out whether a harness program is signed in, and as whom, by running its status command.
 * For claude the JSON it prints decides. For codex the exit status decides: on failure the printed
 * text is searched for known phrases, on success the identity is taken from auth.json in the
 * configuration folder. An empty outcome is returned when the answer settles nothing. The probe
 * blocks its caller until the run is over, so `io` must be run by another thread.
 */
#include "commands/harness/auth_probe.h"

#include <unistd.h>

#include <algorithm>
#include <future>
#include <vector>

#include "base/home_dir.h"
#include "base/base64.h"
#include "base/log.h"
#include "base/read_file.h"
#include "commands/coding_agents/cli_env.h"
#include "store/text.h"

namespace zentrova::commands::harness {

namespace fs = std::filesystem;

namespace {

using State = AuthOutcome::State;

// A missing name and a value that is not a string both give none, so a null or a number does not
// throw.
std::optional<std::string> text_member(const Json& object, std::string_view name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<Json> parse_json(std::string_view text) {
  try {
    return Json::parse(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

AuthOutcome signed_in(std::optional<AccountIdentity> identity) { return {State::signed_in, std::move(identity)}; }

}  // namespace

AuthOutcome read_claude_status(std::string_view out, const HarnessProbeSettings& settings) {
  // The JSON parser rejects invalid UTF-8, so the output is converted first; otherwise one bad
  // byte would cost the whole answer.
  auto answer = parse_json(store::lossy_utf8(out));
  if (!answer || !answer->is_object()) return {};
  auto method = text_member(*answer, "authMethod");
  if (!method) return {};
  // Only the configured method counts as signed in. A different one means signed out, while an
  // answer with no method at all stays undecided above.
  if (*method != settings.claude_web_method) return {State::signed_out, std::nullopt};
  return signed_in(AccountIdentity{text_member(*answer, "email"), text_member(*answer, "subscriptionType")});
}

AuthOutcome read_codex_failure(std::string_view out, std::string_view err) {
  // The phrase may be printed on either stream, so both are searched as one text.
  auto text = store::lossy_utf8(out) + store::lossy_utf8(err);
  // Lowers ASCII letters only, whatever the locale, and leaves the bytes of multi-byte characters
  // alone: "Not Logged In" becomes "not logged in" and matches.
  std::ranges::transform(text, text.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  for (std::string_view phrase : {"not logged in", "not signed in", "codex login"})
    if (text.find(phrase) != std::string::npos) return {State::signed_out, std::nullopt};
  // A failure without a known phrase, such as a crash, does not prove a sign-out.
  return {};
}

// None means that no claims could be read. Claims that parse but are not an object give an
// identity with both fields empty.
std::optional<AccountIdentity> codex_identity(std::string_view auth_json, const HarnessProbeSettings& settings) {
  auto auth = parse_json(store::lossy_utf8(auth_json));
  if (!auth || !auth->is_object()) return std::nullopt;
  auto tokens = auth->find("tokens");
  if (tokens == auth->end() || !tokens->is_object()) return std::nullopt;
  auto token = text_member(*tokens, "id_token");
  if (!token) return std::nullopt;
  // The token has the form header.payload.signature: from "aa.bb.cc" the first cut leaves "bb.cc"
  // and the second "bb". Without a second dot the rest is taken whole.
  auto first = token->find('.');
  if (first == std::string::npos) return std::nullopt;
  std::string_view payload(*token);
  payload.remove_prefix(first + 1);
  payload = payload.substr(0, payload.find('.'));
  while (!payload.empty() && payload.back() == '=') payload.remove_suffix(1);
  // Padding has been stripped by now, so padded and unpadded payloads are decoded alike.
  auto bytes = base::base64url_decode(payload);
  if (!bytes) return std::nullopt;
  auto claims = parse_json(*bytes);
  if (!claims) return std::nullopt;
  AccountIdentity identity;
  if (!claims->is_object()) return identity;
  identity.email = text_member(*claims, "email");
  if (auto claim = claims->find(settings.codex_auth_claim); claim != claims->end() && claim->is_object())
    identity.plan = text_member(*claim, "chatgpt_plan_type");
  return identity;
}

// Looks in the environment passed in, not in the process's own. An empty HOME counts as unset, and
// the password database is asked next.
std::optional<fs::path> default_codex_home(const base::Environment& env) {
  if (auto home = env.get("HOME"); home && !home->empty()) return fs::path(*home) / ".codex";
  if (auto home = base::passwd_home_dir()) return fs::path(*home) / ".codex";
  return std::nullopt;
}

AuthOutcome probe_harness_auth(boost::asio::io_context& io, HarnessKind kind, const fs::path& program,
                               const fs::path& work_dir, const std::optional<fs::path>& account_dir,
                               const HarnessProbeSettings& settings) {
  base::ChildOptions options;
  options.program = program;
  options.args = kind == HarnessKind::claude ? std::vector<std::string>{"auth", "status", "--json"}
                                             : std::vector<std::string>{"login", "status"};
  options.env = coding_agents::harness_start_env(kind, account_dir);
  options.work_dir = work_dir;
  options.die_with_parent = true;
  // Must be worked out before options is moved into run_to_end, as it reads options.env. An
  // account folder is used as it is, without ".codex" appended.
  auto config_home = account_dir ? account_dir : default_codex_home(options.env);
  // A promise cannot be copied; holding it through a shared pointer keeps the callback copyable
  // and the promise alive until it is called.
  auto answer = std::make_shared<std::promise<std::expected<base::RunOutput, base::RunFailure>>>();
  auto ready = answer->get_future();
  // A probe that outlived its limit is killed: nobody reads its answer.
  base::run_to_end(io, std::move(options), "", settings.probe_limit, /*kill_on_timeout=*/true,
                   [answer](std::expected<base::RunOutput, base::RunFailure> run) { answer->set_value(std::move(run)); });
  // Waits for the callback, which runs on `io`; called from the only thread running `io`, this
  // would never return.
  auto run = ready.get();
  if (!run) {
    base::logger(kHarnessLogTarget)->warn("[harness] auth probe did not answer kind={}", kit::kind_display(kind));
    return {};
  }
  if (kind == HarnessKind::claude) return read_claude_status(run->out, settings);
  // Only codex gets here, so claude's exit status is never looked at.
  if (run->status.code != 0) return read_codex_failure(run->out, run->err);
  // Exit status 0 already proves the sign-in, so a missing folder or an unreadable auth.json costs
  // only the identity.
  if (!config_home) return signed_in(std::nullopt);
  auto text = base::read_whole_file(*config_home / "auth.json");
  if (!text) return signed_in(std::nullopt);
  return signed_in(codex_identity(*text, settings));
}

}  // namespace zentrova::commands::harness
