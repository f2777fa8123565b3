/*
 * Converts accounts, the registry of accounts, package metadata and detection results between JSON
 * and structs. Reading parses the text into events and runs a table of fields over them, where
 * each field stores straight into the struct being built; the first failure comes back as an error
 * string. Writing goes through member tables instead, so a new account member has to be added both
 * to its table and to read_account.
 */
#include "commands/harness/records.h"

#include <tuple>

#include "base/json_members.h"

namespace zentrova::commands::harness {
namespace {

using Absent = RecordReader::Absent;
using Field = RecordReader::Field;
using base::json_member;

// An account's file leaves out what it does not know.
constexpr auto kAccountMembers = std::tuple{
    json_member("id", &Account::id), json_member("dir", &Account::dir), json_member("label", &Account::label),
    json_member("disabled", &Account::disabled), json_member("pending", &Account::pending),
    json_member("email", &Account::email, base::WhenNone::left_out),
    json_member("plan", &Account::plan, base::WhenNone::left_out)};

// No member is marked as left out here, unlike email and plan in the account table.
constexpr auto kDetectMembers =
    std::tuple{json_member("installed", &CliDetectResult::installed), json_member("path", &CliDetectResult::path),
               json_member("loggedIn", &CliDetectResult::logged_in)};

}  // namespace

std::expected<Account, std::string> read_account(RecordReader& r) {
  Account a;
  // The entries refer to members of the local account, which must outlive the record call that
  // fills them. A file without label, disabled or pending still reads; one without id or dir is
  // refused.
  const Field fields[] = {
      {"id", Absent::required, coding_agents::store_into(a.id, &RecordReader::string)},
      {"dir", Absent::required, coding_agents::store_into(a.dir, &RecordReader::string)},
      {"label", Absent::defaulted, coding_agents::store_into(a.label, &RecordReader::string)},
      {"disabled", Absent::defaulted, coding_agents::store_into(a.disabled, &RecordReader::boolean)},
      {"pending", Absent::defaulted, coding_agents::store_into(a.pending, &RecordReader::boolean)},
      {"email", Absent::none, coding_agents::store_into(a.email, &RecordReader::optional_string)},
      {"plan", Absent::none, coding_agents::store_into(a.plan, &RecordReader::optional_string)},
  };
  if (auto ok = r.record("Account", fields); !ok) return std::unexpected(ok.error());
  return a;
}

std::expected<Registry, std::string> read_registry(RecordReader& r) {
  Registry reg;
  // Reads one harness's list through read_account, so one bad account fails the whole registry.
  auto accounts = [](RecordReader& rr) { return rr.list<Account>(read_account); };
  const Field fields[] = {
      {"claude", Absent::defaulted, coding_agents::store_into(reg.claude, accounts)},
      {"codex", Absent::defaulted, coding_agents::store_into(reg.codex, accounts)},
  };
  if (auto ok = r.record("Registry", fields); !ok) return std::unexpected(ok.error());
  return reg;
}

std::expected<PackageMeta, std::string> read_package_meta(RecordReader& r) {
  PackageMeta meta;
  // Fills the outer meta through the captured reference and returns only success or failure, so it
  // can serve directly as the field's reader.
  auto dist = [&meta](RecordReader& rr) -> std::expected<void, std::string> {
    const Field fields[] = {
        {"tarball", Absent::required, coding_agents::store_into(meta.dist.tarball, &RecordReader::string)},
        {"integrity", Absent::required, coding_agents::store_into(meta.dist.integrity, &RecordReader::string)},
    };
    return rr.record("PackageDist", fields);
  };
  const Field fields[] = {{"dist", Absent::required, dist}};
  if (auto ok = r.record("PackageMeta", fields); !ok) return std::unexpected(ok.error());
  return meta;
}

std::expected<Registry, std::string> registry_from_text(std::string_view t) { return coding_agents::read_events(coding_agents::json_events(t), read_registry); }
std::expected<PackageMeta, std::string> package_meta_from_text(std::string_view t) {
  return coding_agents::read_events(coding_agents::json_events(t), read_package_meta);
}

Json account_json(const Account& a) { return base::json_object<Json>(a, kAccountMembers); }

std::string registry_text(const Registry& r) {
  Json j = Json::object();
  // Goes by pointer to avoid copying the lists. Both names are written even when empty, so an
  // empty registry still has two empty arrays.
  for (auto [name, list] : {std::pair{"claude", &r.claude}, std::pair{"codex", &r.codex}}) {
    Json arr = Json::array();
    for (const auto& a : *list) arr.push_back(account_json(a));
    j[name] = std::move(arr);
  }
  // Indents by two and leaves non-ASCII text as it is; invalid UTF-8 becomes the replacement
  // character where the default handler would throw.
  return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

Json detect_result_json(const CliDetectResult& r) { return base::json_object<Json>(r, kDetectMembers); }

}  // namespace zentrova::commands::harness
