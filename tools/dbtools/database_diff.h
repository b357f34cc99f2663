// The difference between two loaded category databases, entry by entry, so that an update can
// be reviewed before a host reloads it.
//
// Entries are matched by key. An entry is changed when its flags (value bits 16..31) or the
// categories its combination resolves to differ; a combination renumbered between builds with
// the same categories is no change. Names are known only through a name index built from the
// lists the databases were made from (keys stay keys otherwise).
#ifndef URLSKIP_TOOLS_DBTOOLS_DATABASE_DIFF_H_
#define URLSKIP_TOOLS_DBTOOLS_DATABASE_DIFF_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "src/db/category_database.h"

namespace urlskip::dbtools {

// What one entry means: its flags and resolved categories ("(unknown combination N)" and the
// like when the tables do not resolve it).
struct EntryMeaning {
  uint32_t value = 0;
  std::string categories;  // comma list of numbers, "-" for none
  bool operator==(const EntryMeaning& other) const {
    return (value & 0xFFFF0000u) == (other.value & 0xFFFF0000u) && categories == other.categories;
  }
};

EntryMeaning meaningOf(const CategoryDatabase& db, uint32_t value);

struct EntryChange {
  uint64_t key = 0;
  bool inOld = false;
  bool inNew = false;
  EntryMeaning before;
  EntryMeaning after;
};

struct DatabaseDiff {
  std::vector<EntryChange> changes;  // added, removed and changed entries, by key
  size_t unchanged = 0;
};

DatabaseDiff diffDatabases(const CategoryDatabase& before, const CategoryDatabase& after);

// Key -> name for the names a list mentions, in every form a build enters: as written, reduced
// as the builder reduces list names, in the other spelling of internationalised names, and the
// parents a build adds between the registrable domain and the name. Reads build inputs, plain
// lists, hosts files and ad-blocking rules alike (every word that looks like a name).
void indexNames(std::string_view text, std::unordered_map<uint64_t, std::string>* names);

}  // namespace urlskip::dbtools

#endif  // URLSKIP_TOOLS_DBTOOLS_DATABASE_DIFF_H_
