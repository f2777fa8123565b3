#pragma once
// Page upkeep when attributes or records leave a database: table pages must
// not keep pointing at them (their column, filter and sorting entries are
// taken out as fragments the trash can put back), and record pages follow
// their records into the trash.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/localdb/sqlite.h"

namespace zentrova::store {

using IdSet = std::set<std::string, std::less<>>;

// Whether one settings entry of `field` refers to a member of the set; a
// claim column named "{publication}-claim-{n}[-combined]" goes with its patent.
bool entry_points_at(const IdSet& ids, std::string_view field, const Json& entry);

// The settings without the entries that point at the set, and the removed
// entries as fragments {page, field, index, entry} in the order removed.
std::pair<Json, std::vector<Json>> strip_settings_entries(const Json& settings, std::string_view page,
                                                          const IdSet& ids);

// Strips every live table page, with the change journal off: undo does not
// restore these writes, the trash operation's fragments do. With
// `rank_and_cap`, sortings come first, then filters, then columns, and at most
// 4,000 fragments are kept.
StoreResult<std::vector<Json>> clean_page_settings(Connection& conn, const IdSet& ids, bool rank_and_cap);

// The record pages of one record, trashed ones included, in row order.
StoreResult<std::vector<std::string>> record_pages_of(Connection& conn, std::string_view record);

// Stamps the live record pages of the records; returns the pages it stamped.
StoreResult<std::vector<std::string>> trash_record_pages(Connection& conn, const std::vector<std::string>& records,
                                                         std::int64_t stamp);

}  // namespace zentrova::store
