/*
 * Builds and frees a bitmap with one bit per suffix-table entry, set when the database holds that
 * entry's precomputed key.
 */
#include "src/engine/listed_suffixes.h"

#include <new>

#include "src/base/allocation_hooks.h"
#include "src/url/suffix_table.h"

namespace urlskip {

ListedSuffixes* ListedSuffixes::create(const CategoryDatabase& database) {
  if (database.entryCount() == 0) return nullptr;
  // Rounds up so that a partly used last word is allocated too: 65 entries need 2 words.
  const size_t wordCount = (suffixTableSize + 63) / 64;
  void* object = tryAllocate(sizeof(ListedSuffixes), alignof(ListedSuffixes));
  if (object == nullptr) return nullptr;
  auto* words =
      static_cast<uint64_t*>(tryAllocateZeroed(wordCount * sizeof(uint64_t), alignof(uint64_t)));
  if (words == nullptr) {
    rawRelease(object, sizeof(ListedSuffixes), alignof(ListedSuffixes));
    return nullptr;
  }
  for (size_t entry = 0; entry < suffixTableSize; ++entry) {
    if (database.findKey(suffixDomainKeys[entry]).ok()) {
      // Entry 70 is bit 6 of word 1, the same split listed() reads.
      words[entry / 64] |= uint64_t{1} << (entry % 64);
    }
  }
  return ::new (object) ListedSuffixes(words, wordCount);
}

void ListedSuffixes::destroy(ListedSuffixes* listed) {
  if (listed == nullptr) return;
  // Freed first: the address and size are read from the object, whose defaulted destructor frees
  // nothing.
  rawRelease(listed->words_, listed->wordCount_ * sizeof(uint64_t), alignof(uint64_t));
  listed->~ListedSuffixes();
  rawRelease(listed, sizeof(ListedSuffixes), alignof(ListedSuffixes));
}

}  // namespace urlskip
