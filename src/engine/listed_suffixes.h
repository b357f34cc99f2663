// ListedSuffixes: which texts of the built-in suffix table one database lists.
//
// A check whose registrable domain is not in the database looks its public suffix up next.
// When that suffix is itself a text of the suffix table (DomainChoice::publicSuffixEntry()), the
// answer does not depend on the check: it is decided once per database, when the database is
// published, from the table's precomputed domain keys, and the check reads one bit instead of
// digesting and searching a second time. Suffixes that are not table texts (one label longer
// than a wildcard entry, for instance) are still looked up.
//
// Invariants: listed(i) == database.findKey(suffixDomainKeys[i]).ok() for the database it was
// built from, for every entry i. Immutable once built; any number of threads may read it.
// Memory: one block from the core allocator, requested fallibly (refused means none, and checks
// look every suffix up).
#ifndef URLSKIP_SRC_ENGINE_LISTED_SUFFIXES_H_
#define URLSKIP_SRC_ENGINE_LISTED_SUFFIXES_H_

#include <cstddef>
#include <cstdint>

#include "src/db/category_database.h"

namespace urlskip {

class ListedSuffixes {
 public:
  // The bits for `database`, or null when the memory is refused or the database is empty.
  static ListedSuffixes* create(const CategoryDatabase& database);
  static void destroy(ListedSuffixes* listed);

  // Whether the text of suffix-table entry `entry` (< suffixTableSize) is in the database.
  bool listed(uint32_t entry) const { return ((words_[entry / 64] >> (entry % 64)) & 1) != 0; }

  ListedSuffixes(const ListedSuffixes&) = delete;
  ListedSuffixes& operator=(const ListedSuffixes&) = delete;

 private:
  ListedSuffixes(uint64_t* words, size_t wordCount) : words_(words), wordCount_(wordCount) {}
  ~ListedSuffixes() = default;

  uint64_t* words_;
  size_t wordCount_;
};

}  // namespace urlskip

#endif  // URLSKIP_SRC_ENGINE_LISTED_SUFFIXES_H_
