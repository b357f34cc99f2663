// RawDatabase: the three tables of a category database exactly as a file will store them.
//
// Used by the file encoder, the text-input builder, the tests and the benchmarks. Nothing is
// checked or reordered here: a RawDatabase may hold unsorted or repeated keys, offsets past the
// end, or an id size the parser rejects, so that tests can write such files.
#ifndef URLSKIP_TOOLS_DBTOOLS_RAW_DATABASE_H_
#define URLSKIP_TOOLS_DBTOOLS_RAW_DATABASE_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "src/db/category_database.h"

namespace urlskip::dbtools {

struct RawDatabase {
  std::vector<DomainEntry> entries;  // stored in the order given (the encoder does not sort)
  std::vector<uint8_t> categoryCombinations;
  std::vector<uint32_t> combinationOffsets;
  uint8_t combinationIdSize = 2;
};

// Entries from names and raw values: keys computed with domainKey, sorted ascending (unsigned).
RawDatabase rawDatabaseFromNames(const std::vector<std::pair<std::string, uint32_t>>& names,
                                 std::vector<uint8_t> categoryCombinations,
                                 std::vector<uint32_t> combinationOffsets);

// Sorts entries by unsigned key; entries with equal keys keep their order.
void sortEntriesByKey(std::vector<DomainEntry>& entries);

// A CategoryDatabase holding copies of the tables (bypassing the file format).
CategoryDatabase toCategoryDatabase(const RawDatabase& db);

}  // namespace urlskip::dbtools

#endif  // URLSKIP_TOOLS_DBTOOLS_RAW_DATABASE_H_
