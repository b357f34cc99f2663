// CategoryDatabase: the loaded category database, three immutable tables.
//
//  - domainEntries: one DomainEntry per known name, expected in ascending unsigned key order.
//  - categoryCombinations: the category numbers of all combinations, back to back.
//  - combinationOffsets: where each combination starts in categoryCombinations.
//
// Invariants:
//  - Built once (by the parser or as the empty database) and never changed; any number of
//    threads may query it at once. Queries allocate nothing and never log.
//  - All storage comes from the core allocator and belongs to the database alone.
//  - Nothing between the tables is checked: offsets may descend or point past the end, keys may
//    repeat or be out of order. The queries define what happens then.
//  - findDomain answers exactly as a binary search that probes mid = left + size / 2 over
//    [left, right) and stops at the first equal key it meets. When the keys are strictly
//    ascending every search finds the one entry with the key, so a faster search through a
//    top-bits index is used; any repeated or descending key disables it.
#ifndef URLSKIP_SRC_DB_CATEGORY_DATABASE_H_
#define URLSKIP_SRC_DB_CATEGORY_DATABASE_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "src/base/allocation_hooks.h"
#include "src/base/result.h"
#include "src/db/domain_entry.h"
#include "src/db/domain_key.h"

namespace urlskip {

// Builds the search index of a domain table while its entries arrive, in table order, so
// that the parser can index each stretch of entries while it is still in cache. The index
// serves only when the keys strictly ascend; a repeated or descending key drops it.
class DomainIndexBuilder {
 public:
  // For a table of `count` entries; allocates the index when the table is large enough.
  explicit DomainIndexBuilder(size_t count);

  // Takes entries [scanned(), end) of the table into the index; end <= count.
  void scan(const DomainEntry* entries, size_t end);
  size_t scanned() const { return scanned_; }

 private:
  friend class CategoryDatabase;

  CoreVector<uint32_t> starts_;
  size_t count_;
  size_t scanned_ = 0;
  size_t nextBucket_ = 0;
  uint64_t previous_ = 0;
  unsigned shift_ = 0;  // 0: no index
};

class CategoryDatabase {
 public:
  struct CombinationRange {
    uint32_t start;
    uint32_t end;
  };

  // The empty database: owns no storage; every domain query fails with DbNotFound.
  CategoryDatabase();
  CategoryDatabase(CoreVector<DomainEntry> entries, CoreVector<uint8_t> categoryCombinations,
                   CoreVector<uint32_t> combinationOffsets);
  CategoryDatabase(DomainTable entries, CoreVector<uint8_t> categoryCombinations,
                   CoreVector<uint32_t> combinationOffsets);
  // `index` was begun for `entries` (its count); the entries it has not scanned yet are
  // scanned here.
  CategoryDatabase(DomainTable entries, CoreVector<uint8_t> categoryCombinations,
                   CoreVector<uint32_t> combinationOffsets, DomainIndexBuilder index);

  CategoryDatabase(CategoryDatabase&&) noexcept;
  CategoryDatabase& operator=(CategoryDatabase&&) noexcept;
  CategoryDatabase(const CategoryDatabase&) = delete;
  CategoryDatabase& operator=(const CategoryDatabase&) = delete;
  ~CategoryDatabase();

  // The value of the entry whose key is domainKey(name), or DbNotFound.
  Result<uint32_t> findDomain(std::string_view name) const;
  // The same search for a key computed beforehand.
  Result<uint32_t> findKey(uint64_t key) const;
  // The reference search of the probe order above, whatever the table looks like.
  Result<uint32_t> findKeyByProbeOrder(uint64_t key) const;

  // True when both combination tables are non-empty.
  bool hasCombinations() const;
  size_t combinationCount() const { return combinationOffsets_.size(); }
  // combinationOffsets[index], or NoDomainCombinationsIDItem.
  Result<uint32_t> combinationOffsetAt(size_t index) const;
  // Positions [start, end) of combination `combinationId` (1-based); the last one ends at the
  // size of categoryCombinations. NoDomainCombinationsIDItem outside 1..combinationCount().
  Result<CombinationRange> combinationRange(uint32_t combinationId) const;
  // categoryCombinations[position], or NoDomainCategoryCombinationItem.
  Result<uint8_t> categoryAt(size_t position) const;

  std::span<const DomainEntry> domainEntries() const { return {entries_.data(), entries_.size()}; }
  std::span<const uint8_t> categoryCombinations() const {
    return {categoryCombinations_.data(), categoryCombinations_.size()};
  }
  std::span<const uint32_t> combinationOffsets() const {
    return {combinationOffsets_.data(), combinationOffsets_.size()};
  }

  // Whether the keys are strictly ascending, so the indexed search serves.
  bool usesIndexedSearch() const { return indexShift_ != 0; }

 private:
  void adoptIndex(DomainIndexBuilder& index);
  Result<uint32_t> findKeyIndexed(uint64_t key) const;

  DomainTable entries_;
  CoreVector<uint8_t> categoryCombinations_;
  CoreVector<uint32_t> combinationOffsets_;
  // bucketStarts_[b] is the first entry whose key's top bits are at least b; 2^bits + 1 items.
  // indexShift_ is 64 - bits, or 0 when there is no index.
  CoreVector<uint32_t> bucketStarts_;
  unsigned indexShift_ = 0;
};

}  // namespace urlskip

#endif  // URLSKIP_SRC_DB_CATEGORY_DATABASE_H_
