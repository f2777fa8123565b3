/*
 * Keeps the account lists in memory and in the harness folder's file in step, and implements the
 * locks, queue and wake-up that sign-ins share between threads. A change to an account takes the
 * accounts lock, edits the list, takes a numbered copy, releases the lock and then saves the copy,
 * so slow disk work never holds up other users of the lists. A running sign-in is reached through
 * its handle in the state's map; cancelling takes the handle out, wakes its task, kills its
 * program and lets go of its code queue. Account folders are created and deleted here too.
 */
#include "commands/harness/harness_state.h"

#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <system_error>

#include "base/atomic_file.h"
#include "base/log.h"
#include "base/read_file.h"

namespace zentrova::commands::harness {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFileName = "accounts.json";

// Gives a pointer into the vector, valid only while the caller holds the lock and the list does
// not change. With duplicate ids the first one wins.
Account* find_account(std::vector<Account>& list, std::string_view id) {
  for (auto& a : list)
    if (a.id == id) return &a;
  return nullptr;
}

// Far more than any list of accounts needs.
constexpr std::size_t kMaxListBytes = 4 * 1024 * 1024;

// None means missing, unreadable or not parsable; a missing file is the one case that is not
// logged. `load` then starts with empty lists, while `clear_pending_accounts` leaves the file
// alone.
std::optional<AccountList> read_lists(const fs::path& harness) {
  // Read at start-up: whatever is in the file's place must not hold the
  // start (a FIFO, a link to a device) or fill memory.
  auto text = base::read_state_file(harness / kFileName, kMaxListBytes);
  if (!text) {
    if (text.error() != base::StateFileError::missing)
      base::logger(kHarnessLogTarget)
          ->warn("[harness] account list ignored as corrupt reason=\"{}\"", base::to_string(text.error()));
    return std::nullopt;
  }
  auto lists = registry_from_text(*text);
  if (!lists) {
    base::logger(kHarnessLogTarget)->warn("[harness] account list ignored as corrupt reason=\"{}\"", lists.error());
    return std::nullopt;
  }
  return std::move(*lists);
}

}  // namespace

// The reference points into `lists` and must not outlive it, or the guard that gives access to it.
std::vector<Account>& accounts_of(AccountList& lists, HarnessKind kind) {
  return kind == HarnessKind::claude ? lists.claude : lists.codex;
}

std::string no_account_error(HarnessKind kind, std::string_view id) {
  return "no " + std::string(kit::kind_word(kind)) + " account " + std::string(id);
}

AccountKey harness_account_key(HarnessKind kind, const std::optional<std::string>& account) {
  return {std::string(kit::kind_word(kind)), account.value_or("")};
}

Json identity_json(const AccountIdentity& identity) {
  Json j = Json::object();
  if (identity.email) j["email"] = *identity.email;
  if (identity.plan) j["plan"] = *identity.plan;
  return j;
}

void StopNotifier::notify() {
  std::function<void()> watcher;
  {
    std::lock_guard lock(mutex_);
    // The wake-up goes either to the watcher or into the flag, not both, so one notification is
    // not acted on twice. The watcher is taken out under the lock but called after it, which lets
    // it use this notifier again without a deadlock.
    if (watcher_) watcher = std::exchange(watcher_, nullptr);
    else woken_ = true;
  }
  cv_.notify_all();
  if (watcher) watcher();
}

void StopNotifier::watch(std::function<void()> woken) {
  {
    std::lock_guard lock(mutex_);
    // Looking at the flag and storing the watcher happen under one lock. Otherwise a notification
    // between the two would set the flag, and the new watcher would not hear of it.
    if (!woken_) {
      watcher_ = std::move(woken);
      return;
    }
    woken_ = false;
  }
  woken();
}

// Does not wait for a watcher that `notify` has already taken out: that one may still run after
// this returns.
void StopNotifier::unwatch() {
  std::lock_guard lock(mutex_);
  watcher_ = nullptr;
}

bool StopNotifier::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The predicate covers spurious wake-ups and a wake-up kept from before the call, which returns
  // at once. The flag does not count: two notifications before a wait satisfy one wait.
  if (!cv_.wait_for(lock, limit, [&] { return woken_; })) return false;
  woken_ = false;
  return true;
}

bool CodeQueue::push(std::string line) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    lines_.push_back(std::move(line));
  }
  cv_.notify_all();
  return true;
}

std::optional<std::string> CodeQueue::pop_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  cv_.wait_for(lock, limit, [&] { return closed_ || !lines_.empty(); });
  // Lines queued before the close are still handed out: after push("a") and close(), the first
  // call gives "a" and the next gives none at once. None can also mean that the limit passed, so a
  // reader has to ask `closed` to tell the two apart.
  if (lines_.empty()) return std::nullopt;
  auto line = std::move(lines_.front());
  lines_.pop_front();
  return line;
}

bool CodeQueue::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void CodeQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  // Wakes a reader at once instead of letting it wait out its limit.
  cv_.notify_all();
}

CodeSender::CodeSender(std::shared_ptr<CodeQueue> queue) : queue_(std::move(queue)) {}
CodeSender::~CodeSender() {
  // The pointer is null after a move, so a moved-from sender does not close the queue its
  // successor still uses.
  if (queue_) queue_->close();
}

// Leaves the source without an owner, so the turn is given back once, by the last guard to hold
// it.
AccountsLock::Guard::Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
AccountsLock::Guard::~Guard() {
  if (owner_) owner_->unlock();
}

// The lists and the counter are protected by the guard's turn, not by the mutex, so numbers follow
// the order in which holders changed the lists. The first copy gets 1.
AccountsLock::Copy AccountsLock::Guard::copy() const { return Copy{owner_->lists_, ++owner_->copies_}; }

AccountsLock::Guard AccountsLock::lock() {
  std::unique_lock lock(mutex_);
  auto ticket = next_ticket_++;
  // The first caller draws ticket 0, equal to `serving_`, and goes on at once; the second draws 1
  // and waits until an unlock raises `serving_` to 1. The mutex is free again on return; the guard
  // holds just the turn. A thread that locks again while it has a guard waits forever.
  cv_.wait(lock, [&] { return serving_ == ticket; });
  return Guard(this);
}

void AccountsLock::unlock() {
  {
    std::lock_guard lock(mutex_);
    ++serving_;
  }
  // Only one ticket is next, but any waiter may hold it. Waking a single thread could pick a wrong
  // one and leave the right one asleep.
  cv_.notify_all();
}

std::uint64_t AccountsLock::acquisitions() const {
  std::lock_guard lock(mutex_);
  return next_ticket_;
}

HarnessState::HarnessState(fs::path harness, AccountList lists) : dir(std::move(harness)), accounts(std::move(lists)) {}

std::shared_ptr<HarnessState> HarnessState::load(const fs::path& harness) {
  return std::make_shared<HarnessState>(harness, read_lists(harness).value_or(AccountList{}));
}

std::expected<void, std::string> HarnessState::save(const AccountsLock::Copy& copy) {
  std::lock_guard lock(save_mutex_);
  // If copy 2 was written first, copy 1 returns success without touching the file, since copy 2
  // already contains its changes. The mutex stays held during the write, so two saves cannot pass
  // each other between this check and the file.
  if (any_written_ && copy.sequence <= written_) return {};
  auto saved = save_account_list(dir, copy.lists);
  // A failed write still counts: an older copy must not land after it.
  written_ = copy.sequence;
  any_written_ = true;
  return saved;
}

std::expected<void, std::string> save_account_list(const fs::path& harness, const AccountList& lists) {
  std::string text;
  try {
    // Encoding comes before the file is touched, so a throw here becomes an error text and leaves
    // the stored list as it was.
    text = registry_text(lists);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("could not encode the account list: ") + e.what());
  }
  auto path = harness / kFileName;
  auto written = base::write_file_atomic(path, text, harness / "accounts.json.part");
  if (written) return {};
  const auto& e = written.error();
  using Step = base::AtomicWriteError::Step;
  switch (e.step) {
    case Step::parent:
    case Step::create_folders:
      return std::unexpected("could not create " + harness.string() + ": " + e.message);
    case Step::rename:
      return std::unexpected("could not replace the account list: " + e.message);
    case Step::create_temporary:
    case Step::write:
      break;
  }
  return std::unexpected("could not write the account list: " + e.message);
}

fs::path harness_accounts_dir(const fs::path& harness, HarnessKind kind) {
  return harness / "accounts" / std::string(kit::kind_word(kind));
}
fs::path harness_accounts_dir(const HarnessState& state, HarnessKind kind) {
  return harness_accounts_dir(state.dir, kind);
}

bool is_safe_account_id(std::string_view id) {
  if (id.empty()) return false;
  // Explicit ASCII ranges do not depend on the locale, and bytes above 127 fail them. "ab12"
  // passes; "..", "a/b" and "a.b" do not.
  for (unsigned char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  return true;
}

std::expected<void, std::string> create_private_dir(const fs::path& path) {
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  // Only the last folder gets mode 0700, and gets it at creation, so it is at no moment open to
  // others. Parents made above have the default mode, and a folder that already exists keeps the
  // mode it has.
  if (::mkdir(path.c_str(), 0700) == 0) return {};
  int err = errno;
  if (err == EEXIST && fs::is_directory(path, ec)) return {};
  // Something other than a folder in the place is reported as "not a directory", which says more
  // than "file exists".
  return std::unexpected(std::string(std::strerror(err == EEXIST ? ENOTDIR : err)));
}

std::expected<std::optional<fs::path>, std::string> harness_account_dir(HarnessState& state, HarnessKind kind,
                                                                        const std::optional<std::string>& account) {
  if (!account || account->empty()) return std::nullopt;
  std::optional<std::string> stored;
  {
    // The lock is held just long enough to copy the path; the folders are made after its release.
    auto lists = state.accounts.lock();
    if (auto* a = find_account(accounts_of(*lists, kind), *account)) stored = a->dir;
  }
  if (!stored) return std::unexpected(no_account_error(kind, *account));
  fs::path folder(*stored);
  // The accounts folders are made private too when the lookup is the first
  // to make them.
  for (const auto& p : {harness_accounts_dir(state, kind).parent_path(), harness_accounts_dir(state, kind), folder}) {
    // Goes from the outermost folder inwards, so each parent already exists as a private folder
    // when its child is made and is not created with the default mode.
    if (auto r = create_private_dir(p); !r)
      return std::unexpected("could not open the account folder " + *stored + ": " + r.error());
  }
  return folder;
}

void confirm_account(HarnessState& state, HarnessKind kind, const std::optional<std::string>& account,
                     const std::optional<AccountIdentity>& identity) {
  if (!account || account->empty()) return;
  AccountsLock::Copy copy;
  {
    auto lists = state.accounts.lock();
    auto* a = find_account(accounts_of(*lists, kind), *account);
    // The account may have been removed while the probe ran; then there is nothing to confirm.
    if (!a) return;
    auto email = identity && identity->email ? identity->email : a->email;
    auto plan = identity && identity->plan ? identity->plan : a->plan;
    // Nothing new means no write. An account that is not pending and has a stored email, confirmed
    // with that plan alone changing, keeps its email and is saved with the new plan.
    if (!a->pending && email == a->email && plan == a->plan) return;
    a->pending = false;
    a->email = std::move(email);
    a->plan = std::move(plan);
    copy = lists.copy();
  }
  // Saved after the guard is gone. When this fails, the account stays confirmed in memory and the
  // file catches up with the next successful save.
  if (auto saved = state.save(copy); !saved)
    base::logger(kHarnessLogTarget)->warn("[harness] could not confirm account {} err={}", *account, saved.error());
}

void cancel_harness_login(HarnessState& state, HarnessKind kind, const std::optional<std::string>& account) {
  // Taking the entry out first makes a second cancel of the same key find nothing.
  auto handle = state.logins.take(harness_account_key(kind, account));
  if (!handle) return;
  if (handle->stop) handle->stop->notify();
  if (handle->pid) {
    auto pid = handle->pid->load();
    // A negative number signals the whole process group, so programs started by the sign-in
    // program end too. The check for 0 matters: kill with 0 would hit this program's own group.
    if (pid != 0) (void)::kill(-static_cast<pid_t>(pid), SIGKILL);
  }
  // Dropping the handle drops its code sender, which closes the queue.
}

void delete_account_folder(const fs::path& harness, HarnessKind kind, const std::string& id) {
  // An id that fails the check is passed over without a log line.
  if (!is_safe_account_id(id)) return;
  auto folder = harness_accounts_dir(harness, kind) / id;
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    base::logger(kHarnessLogTarget)
        ->warn("[harness] could not clear the account folder {} err={}", folder.string(), ec.message());
}

void clear_pending_accounts(const fs::path& harness) {
  // Works on the file alone. Run after `load`, it would leave the pending accounts in memory, and
  // the next save would write them back.
  auto lists = read_lists(harness);
  if (!lists) return;
  std::vector<std::pair<HarnessKind, std::string>> cleared;
  for (auto kind : {HarnessKind::claude, HarnessKind::codex}) {
    auto& list = accounts_of(*lists, kind);
    std::erase_if(list, [&](const Account& a) {
      // std::erase_if calls the predicate once per element of a vector, so each removed account is
      // noted once.
      if (a.pending) cleared.emplace_back(kind, a.id);
      return a.pending;
    });
  }
  if (cleared.empty()) return;
  auto log = base::logger(kHarnessLogTarget);
  // The file was read from this folder, so it exists: nothing to create.
  auto written = base::write_file_atomic(harness / kFileName, registry_text(*lists), harness / "accounts.json.part");
  if (!written) {
    log->warn("[harness] could not clear pending accounts err={}", written.error().display());
    // The folders are deleted only after the file was replaced. When the write fails, entries and
    // folders both stay as they were for the next start to clear.
    return;
  }
  for (const auto& [kind, id] : cleared) {
    log->info("[harness] cleared pending account kind={} id={}", kit::kind_display(kind), id);
    delete_account_folder(harness, kind, id);
  }
}

}  // namespace zentrova::commands::harness
