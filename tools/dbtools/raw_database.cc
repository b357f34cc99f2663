/*
 * Builds the tables of a database from names and values, and copies them into a CategoryDatabase.
 * Names are turned into keys first and sorted by key afterwards; repeated keys are kept.
 */
#include "tools/dbtools/raw_database.h"

#include <algorithm>

namespace urlskip::dbtools {

RawDatabase rawDatabaseFromNames(const std::vector<std::pair<std::string, uint32_t>>& names,
                                 std::vector<uint8_t> categoryCombinations,
                                 std::vector<uint32_t> combinationOffsets) {
  RawDatabase db;
  db.entries.reserve(names.size());
  for (const auto& [name, value] : names) db.entries.push_back({domainKey(name), value});
  sortEntriesByKey(db.entries);
  db.categoryCombinations = std::move(categoryCombinations);
  db.combinationOffsets = std::move(combinationOffsets);
  return db;
}

void sortEntriesByKey(std::vector<DomainEntry>& entries) {
  // Stable, so that equal keys keep their input order: keys 5, 3, 5 become 3, then the first 5,
  // then the second.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const DomainEntry& a, const DomainEntry& b) { return a.key < b.key; });
}

CategoryDatabase toCategoryDatabase(const RawDatabase& db) {
  // Copies, so db stays usable afterwards. combinationIdSize is not passed on.
  CoreVector<DomainEntry> entries(db.entries.begin(), db.entries.end());
  CoreVector<uint8_t> combinations(db.categoryCombinations.begin(), db.categoryCombinations.end());
  CoreVector<uint32_t> offsets(db.combinationOffsets.begin(), db.combinationOffsets.end());
  return CategoryDatabase(std::move(entries), std::move(combinations), std::move(offsets));
}

}  // namespace urlskip::dbtools
