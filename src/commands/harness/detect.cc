/*
 * Answers whether a program and account are ready to use, as JSON for the front end.
 * `detect_harness` goes from the cheapest check to the dearest: the account, the installed build,
 * the cached sign-in, and only then a run of the program's status command. Signed-in outcomes are
 * kept in the cache in `HarnessState`, keyed by kind and account, and spare later calls that run.
 */
#include "commands/harness/detect.h"

#include "base/log.h"
#include "commands/harness/auth_probe.h"
#include "commands/coding_agents/cli_env.h"
#include "commands/harness/install.h"

namespace zentrova::commands::harness {

namespace {

// "account" is left out, not set to null, when there is no identity.
Json status_json(std::string_view state, const std::string& path, const std::optional<AccountIdentity>& identity) {
  Json j = Json::object();
  j["state"] = state;
  j["path"] = path;
  if (identity) j["account"] = identity_json(*identity);
  return j;
}

}  // namespace

std::optional<AuthOutcome> auth_cache_get(HarnessState& state, HarnessKind kind,
                                          const std::optional<std::string>& account) {
  auto entry = state.auth_cache.get(harness_account_key(kind, account));
  if (!entry) return std::nullopt;
  // The cast drops the fraction: an entry 59.9 s old counts as 59 and is used, one of exactly 60 s
  // is not. The steady clock keeps the age right when the system time is changed.
  auto age = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - entry->at);
  if (age >= kAuthCacheAge) return std::nullopt;
  return entry->outcome;
}

void auth_cache_put(HarnessState& state, HarnessKind kind, const std::optional<std::string>& account,
                    const AuthOutcome& outcome) {
  state.auth_cache.insert(harness_account_key(kind, account), CachedAuth{std::chrono::steady_clock::now(), outcome});
}

std::expected<Json, std::string> detect_harness(HarnessState& state, HarnessKind kind,
                                                const std::optional<std::string>& account, bool fresh,
                                                boost::asio::io_context& io) {
  auto log = base::logger(kHarnessLogTarget);
  // Resolved before the build is looked up, so an unknown account is an error even where nothing
  // is installed.
  auto account_dir = harness_account_dir(state, kind, account);
  if (!account_dir) return std::unexpected(account_dir.error());
  auto build = installed_harness_build(state, kind, io);
  if (!build) {
    log->warn("[harness] no managed binary found kind={}", kit::kind_display(kind));
    return Json{{"state", "missing"}};
  }
  // Answered before any sign-in check: a build other than the pinned one is not started here.
  if (!build->pinned) return status_json("outdated", build->path, std::nullopt);
  log->info("[harness] resolved path={}", build->path);
  // `fresh` skips only the reading of the cache; a signed-in answer is still stored below for
  // later calls.
  if (!fresh)
    if (auto cached = auth_cache_get(state, kind, account)) return status_json("ready", build->path, cached->identity);
  auto program = coding_agents::managed_harness_binary(state.dir, kind);
  // This second lookup supplies the path to start, and finding none is answered like a missing
  // build.
  if (!program) return Json{{"state", "missing"}};
  auto outcome = probe_harness_auth(io, kind, *program, coding_agents::harness_work_dir(state.dir), *account_dir,
                                    state.probe_settings);
  switch (outcome.state) {
    case AuthOutcome::State::signed_in:
      confirm_account(state, kind, account, outcome.identity);
      auth_cache_put(state, kind, account, outcome);
      return status_json("ready", build->path, outcome.identity);
    // Not stored, and an earlier signed-in entry stays, so a call without `fresh` can still answer
    // "ready" until that entry is 60 s old.
    case AuthOutcome::State::signed_out:
      return status_json("signedOut", build->path, std::nullopt);
    // Neither confirms the account nor fills the cache, so the next check asks the program again
    // unless an earlier entry still holds.
    case AuthOutcome::State::unknown:
      break;
  }
  // The front end knows four states; a program that gave no readable answer
  // is not held against the account.
  return status_json("ready", build->path, std::nullopt);
}

}  // namespace zentrova::commands::harness
