/*
 * Lists, adds, switches and removes harness accounts, and runs the program's own sign-out. The
 * changes follow one pattern: edit the list under the accounts lock, copy the lists while still
 * holding it, release it, then save the copy, so that other users of the lists do not wait for the
 * disk. A caller that receives a save error must expect the edit to be in memory already. Removal
 * signs out and deletes the folder only once the save has succeeded.
 */
#include "commands/harness/account_commands.h"

#include "base/child_process.h"
#include "base/log.h"
#include "base/uuid.h"
#include "commands/coding_agents/cli_env.h"
#include "commands/coding_agents/packages.h"

namespace zentrova::commands::harness {

namespace fs = std::filesystem;

namespace {

bool holds_id(const std::vector<Account>& list, std::string_view id) {
  for (const auto& a : list)
    if (a.id == id) return true;
  return false;
}

}  // namespace

// The list is copied into the result before the lock is released, so the caller can keep it
// without locking.
std::vector<Account> list_harness_accounts(HarnessState& state, HarnessKind kind) {
  auto lists = state.accounts.lock();
  return accounts_of(*lists, kind);
}

std::expected<Account, std::string> add_harness_account(HarnessState& state, HarnessKind kind,
                                                        const std::optional<std::string>& label) {
  AccountsLock::Copy copy;
  Account account;
  {
    // Held from the choice of the id to the append, so two adds of one kind
    // never choose the same id.
    auto lists = state.accounts.lock();
    auto& list = accounts_of(*lists, kind);
    // Eight hex digits of a UUID can repeat, so drawing goes on until the id is new among the
    // accounts of this kind.
    do account.id = base::random_uuid_v4().substr(0, 8);
    while (holds_id(list, account.id));
    auto accounts_dir = harness_accounts_dir(state, kind);
    auto folder = accounts_dir / account.id;
    // Outermost folder first, because each one is the parent of the next. A failure returns before
    // the append, so the list never holds an account without its folder.
    for (const auto& p : {accounts_dir.parent_path(), accounts_dir, folder}) {
      if (auto made = create_private_dir(p); !made)
        return std::unexpected("could not create the account folder " + folder.string() + ": " + made.error());
    }
    account.dir = folder.string();
    account.label = label.value_or("");
    account.pending = true;
    list.push_back(account);
    copy = lists.copy();
  }
  if (auto saved = state.save(copy); !saved) return std::unexpected(saved.error());
  return account;
}

std::expected<void, std::string> set_harness_account_enabled(HarnessState& state, HarnessKind kind,
                                                             const std::string& account, bool enabled) {
  AccountsLock::Copy copy;
  {
    auto lists = state.accounts.lock();
    auto& list = accounts_of(*lists, kind);
    auto it = std::ranges::find(list, account, &Account::id);
    if (it == list.end()) return std::unexpected(no_account_error(kind, account));
    // The record stores the opposite of the argument: enabled = true writes disabled = false.
    it->disabled = !enabled;
    copy = lists.copy();
  }
  return state.save(copy);
}

std::expected<void, std::string> remove_harness_account(HarnessState& state, HarnessKind kind,
                                                        const std::string& account, std::size_t running_sessions,
                                                        boost::asio::io_context& io) {
  // Checked before anything is touched, so a refusal leaves the sign-in, the list and the folder
  // as they were.
  if (running_sessions > 0) return std::unexpected(std::string(kRunStillGoing));
  // Runs before the lookup, so a sign-in under an id that is not in the list is stopped too.
  cancel_harness_login(state, kind, account);
  AccountsLock::Copy copy;
  Account removed;
  {
    auto lists = state.accounts.lock();
    auto& list = accounts_of(*lists, kind);
    auto it = std::ranges::find(list, account, &Account::id);
    // An unknown id counts as already removed: success, with no save, so repeating a removal is
    // harmless.
    if (it == list.end()) return {};
    // Moved out before the erase, since the folder and id are still needed once the entry is gone.
    removed = std::move(*it);
    list.erase(it);
    copy = lists.copy();
  }
  if (auto saved = state.save(copy); !saved) return std::unexpected(saved.error());
  state.auth_cache.erase(harness_account_key(kind, account));
  // The outcome is ignored, so a failed or slow sign-out does not block the removal. It must
  // precede the folder's deletion, because the program is started with that folder as its account
  // directory.
  if (auto program = coding_agents::managed_harness_binary(state.dir, kind))
    (void)run_harness_sign_out(io, *program, kind, fs::path(removed.dir), state.dir);
  // Deletion goes by the id and not by the stored dir, which may point somewhere else.
  delete_account_folder(state.dir, kind, removed.id);
  base::logger(kHarnessLogTarget)
      ->info("[harness] removed account kind={} id={}", kit::kind_display(kind), removed.id);
  return {};
}

SignOutOutcome run_harness_sign_out(boost::asio::io_context& io, const fs::path& program, HarnessKind kind,
                                    const std::optional<fs::path>& account_dir, const fs::path& harness,
                                    std::chrono::milliseconds limit) {
  base::ChildOptions options;
  options.program = program;
  options.args = kind == HarnessKind::claude ? std::vector<std::string>{"auth", "logout"}
                                             : std::vector<std::string>{"logout"};
  options.env = coding_agents::harness_start_env(kind, account_dir);
  options.work_dir = coding_agents::harness_work_dir(harness);
  // Empty input, and nothing of what it prints is wanted.
  options.stdin_mode = base::Stdio::null;
  options.stdout_mode = base::Stdio::null;
  options.stderr_mode = base::Stdio::null;
  options.die_with_parent = true;
  auto child = base::Child::spawn(io, options);
  if (!child) return SignOutNotStarted{child.error().display()};
  // The exit status is not examined: a program that ends within the limit counts as ended, even if
  // it reports failure.
  if (!child->wait_for(limit)) return SignOutTimedOut{};
  return SignOutEnded{};
}

}  // namespace zentrova::commands::harness
