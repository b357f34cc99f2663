// CategoryDatabase: the loaded category database, three immutable tables.
//
//  - the domain entries: one DomainEntry per known name, expected in ascending unsigned key
//    order, visited in file order through domainEntries().
//  - categoryCombinations: the category numbers of all combinations, back to back.
//  - combinationOffsets: where each combination starts in categoryCombinations.
//  - derived from these two when the database is built: the category masks of every plain
//    combination (one whose range lies inside categoryCombinations and names known categories
//    only), so that assembling a record is one table read instead of a walk over the range.
//
// Invariants:
//  - Built once (by the parser or as the empty database) and never changed; any number of
//    threads may query it at once. Queries allocate nothing and never log.
//  - All storage comes from the core allocator and belongs to the database alone.
//  - Nothing between the tables is checked: offsets may descend or point past the end, keys may
//    repeat or be out of order. The queries define what happens then.
//  - findDomain answers exactly as searchByProbeOrder over the entries in file order. When the
//    keys strictly ascend every exact search agrees with it, so the entries are then kept in a
//    one-probe line table (src/db/domain_lines.h) instead of a flat one; a table that is small,
//    has a repeated or descending key, or whose keys crowd together stays flat and is searched
//    in that probe order.
#ifndef URLSKIP_SRC_DB_CATEGORY_DATABASE_H_
#define URLSKIP_SRC_DB_CATEGORY_DATABASE_H_

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>

#include "src/base/allocation_hooks.h"
#include "src/base/result.h"
#include "src/db/domain_entry.h"
#include "src/db/domain_key.h"
#include "src/db/domain_lines.h"

namespace urlskip {

// The reference search: a binary search over [left, right) that probes mid = left + size / 2
// and stops at the first equal key it meets, whatever order the keys are in.
Result<uint32_t> searchByProbeOrder(const DomainEntry* entries, size_t count, uint64_t key);

// The domain entries of a database in file order: a forward range of DomainEntry values.
// Valid while the database lives and is not moved from.
class DomainEntryRange {
 public:
  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using iterator_concept = std::forward_iterator_tag;
    using value_type = DomainEntry;
    using difference_type = std::ptrdiff_t;
    using reference = DomainEntry;

    Iterator() = default;
    DomainEntry operator*() const {
      if (line_ == nullptr) return *flat_;
      return DomainEntry{line_->keys[slot_], line_->values[slot_]};
    }
    Iterator& operator++() {
      if (line_ == nullptr) {
        ++flat_;
      } else {
        ++slot_;
        skipUnused();
      }
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const Iterator& other) const {
      return flat_ == other.flat_ && line_ == other.line_ && slot_ == other.slot_;
    }

   private:
    friend class DomainEntryRange;
    void skipUnused() {
      while (line_ != lineEnd_ && slot_ >= (line_->meta & DomainLine::kCountMask)) {
        ++line_;
        slot_ = 0;
      }
    }

    const DomainEntry* flat_ = nullptr;
    const DomainLine* line_ = nullptr;  // null: the flat table
    const DomainLine* lineEnd_ = nullptr;
    unsigned slot_ = 0;
  };

  DomainEntryRange(const DomainEntry* flat, size_t flatCount, const DomainLines& lines)
      : flat_(flat), flatCount_(flatCount), lines_(&lines) {}

  size_t size() const { return lines_->empty() ? flatCount_ : lines_->entryCount(); }
  bool empty() const { return size() == 0; }
  Iterator begin() const;
  Iterator end() const;

 private:
  const DomainEntry* flat_;
  size_t flatCount_;
  const DomainLines* lines_;
};

class CategoryDatabase {
 public:
  struct CombinationRange {
    uint32_t start;
    uint32_t end;
  };

  // The empty database: owns no storage; every domain query fails with DbNotFound.
  CategoryDatabase();
  // From a flat table in file order; strictly ascending keys are moved into a line table.
  CategoryDatabase(CoreVector<DomainEntry> entries, CoreVector<uint8_t> categoryCombinations,
                   CoreVector<uint32_t> combinationOffsets);
  CategoryDatabase(DomainTable entries, CoreVector<uint8_t> categoryCombinations,
                   CoreVector<uint32_t> combinationOffsets);
  // From a finished line table (see DomainLinesBuilder).
  CategoryDatabase(DomainLines lines, CoreVector<uint8_t> categoryCombinations,
                   CoreVector<uint32_t> combinationOffsets);

  CategoryDatabase(CategoryDatabase&&) noexcept;
  CategoryDatabase& operator=(CategoryDatabase&&) noexcept;
  CategoryDatabase(const CategoryDatabase&) = delete;
  CategoryDatabase& operator=(const CategoryDatabase&) = delete;
  ~CategoryDatabase();

  // The value of the entry whose key is domainKey(name), or DbNotFound.
  Result<uint32_t> findDomain(std::string_view name) const;
  // The same search for a key computed beforehand.
  Result<uint32_t> findKey(uint64_t key) const {
    if (!lines_.empty()) return lines_.find(key);
    return searchByProbeOrder(entries_.data(), entries_.size(), key);
  }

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

  // The categories of combination `combinationId` (1-based) as bit masks, when the combination
  // is plain: walking its range would read only positions inside categoryCombinations and meet
  // only known categories (so it would write no log record). False otherwise; the caller then
  // walks the range itself.
  bool plainCombinationMasks(uint32_t combinationId, uint64_t& low, uint64_t& high) const {
    if (combinationId == 0 || combinationId > combinationMasks_.size()) return false;
    const CombinationMasks& masks = combinationMasks_[combinationId - 1];
    if ((masks.high & kNotPlain) != 0) return false;
    low = masks.low;
    high = masks.high;
    return true;
  }

  DomainEntryRange domainEntries() const {
    return DomainEntryRange(entries_.data(), entries_.size(), lines_);
  }
  size_t entryCount() const { return domainEntries().size(); }
  std::span<const uint8_t> categoryCombinations() const {
    return {categoryCombinations_.data(), categoryCombinations_.size()};
  }
  std::span<const uint32_t> combinationOffsets() const {
    return {combinationOffsets_.data(), combinationOffsets_.size()};
  }

  // Whether the entries are kept in the one-probe line table.
  bool usesIndexedSearch() const { return !lines_.empty(); }
  // The bytes the domain entries take, whichever layout holds them.
  size_t domainBytes() const {
    return lines_.empty() ? entries_.sizeInBytes() : lines_.sizeInBytes();
  }

 private:
  // Moves strictly ascending flat entries into a line table.
  void layOutLines();
  // Fills combinationMasks_ from the combination tables.
  void deriveCombinationMasks();

  struct CombinationMasks {
    uint64_t low;
    uint64_t high;  // bit 63 (category 127, which no category byte names) marks a walk
  };
  static constexpr uint64_t kNotPlain = uint64_t{1} << 63;

  DomainTable entries_;  // empty when lines_ holds the entries
  DomainLines lines_;
  CoreVector<uint8_t> categoryCombinations_;
  CoreVector<uint32_t> combinationOffsets_;
  CoreVector<CombinationMasks> combinationMasks_;  // one per id a domain value can name
};

}  // namespace urlskip

#endif  // URLSKIP_SRC_DB_CATEGORY_DATABASE_H_
