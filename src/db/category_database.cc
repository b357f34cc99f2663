/*
 * Builds the database from flat entries or a finished line table, and answers lookups of names and
 * combinations. The constructors taking flat entries first try to move them into lines_, and each
 * constructor with tables ends by deriving the category masks. From then on lines_.empty() decides
 * which layout holds the entries, for searches and for iteration alike. The masks are a shortcut
 * beside the combination tables: an id without a plain mask is still served through
 * combinationRange and categoryAt.
 */
#include "src/db/category_database.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "src/db/domain_value.h"

namespace urlskip {

// Returns the first equal key probed, which need not be the first in the table: for keys {7, 7, 7}
// mid is 1, so the second entry answers. Changing how mid is computed would change the result for
// repeated keys.
Result<uint32_t> searchByProbeOrder(const DomainEntry* entries, size_t count, uint64_t key) {
  size_t left = 0;
  size_t right = count;
  size_t size = right;
  while (left < right) {
    const size_t mid = left + size / 2;
    const uint64_t probe = entries[mid].key;
    if (probe < key) {
      left = mid + 1;
    } else if (probe > key) {
      right = mid;
    } else {
      return entries[mid].value;
    }
    size = right - left;
  }
  return LookupErrorKind::DbNotFound;
}

DomainEntryRange::Iterator DomainEntryRange::begin() const {
  Iterator it;
  if (lines_->empty()) {
    it.flat_ = flat_;
    return it;
  }
  it.line_ = lines_->lines();
  it.lineEnd_ = lines_->lines() + lines_->lineCount();
  // Leading lines may hold no entries, so begin() moves to the first used slot, or to the end if
  // there is none. lineEnd_ must be set before this, as it bounds the skipping.
  it.skipUnused();
  return it;
}

DomainEntryRange::Iterator DomainEntryRange::end() const {
  Iterator it;
  if (lines_->empty()) {
    it.flat_ = flat_ + flatCount_;
    return it;
  }
  // Slot 0 of lineEnd_ is where skipUnused leaves an iterator that passes the last entry, since it
  // resets the slot at each line change; that makes the two compare equal.
  it.line_ = it.lineEnd_ = lines_->lines() + lines_->lineCount();
  return it;
}

CategoryDatabase::CategoryDatabase() = default;

CategoryDatabase::CategoryDatabase(CoreVector<DomainEntry> entries,
                                   CoreVector<uint8_t> categoryCombinations,
                                   CoreVector<uint32_t> combinationOffsets)
    : entries_(entries.size()),
      categoryCombinations_(std::move(categoryCombinations)),
      combinationOffsets_(std::move(combinationOffsets)) {
  // The table's storage is uninitialized until this copy, which must come before layOutLines reads
  // it. The empty case is skipped because memcpy may not be given null pointers, even for zero
  // bytes.
  if (!entries.empty()) std::memcpy(entries_.data(), entries.data(), entries_.sizeInBytes());
  layOutLines();
  deriveCombinationMasks();
}

CategoryDatabase::CategoryDatabase(DomainTable entries, CoreVector<uint8_t> categoryCombinations,
                                   CoreVector<uint32_t> combinationOffsets)
    : entries_(std::move(entries)),
      categoryCombinations_(std::move(categoryCombinations)),
      combinationOffsets_(std::move(combinationOffsets)) {
  layOutLines();
  deriveCombinationMasks();
}

CategoryDatabase::CategoryDatabase(DomainLines lines, CoreVector<uint8_t> categoryCombinations,
                                   CoreVector<uint32_t> combinationOffsets)
    : lines_(std::move(lines)),
      categoryCombinations_(std::move(categoryCombinations)),
      combinationOffsets_(std::move(combinationOffsets)) {
  deriveCombinationMasks();
}

CategoryDatabase::CategoryDatabase(CategoryDatabase&& other) noexcept
    : entries_(std::move(other.entries_)),
      lines_(std::move(other.lines_)),
      categoryCombinations_(std::move(other.categoryCombinations_)),
      combinationOffsets_(std::move(other.combinationOffsets_)),
      combinationMasks_(std::move(other.combinationMasks_)) {
  // Clearing the masks along with their tables makes plainCombinationMasks refuse every id on the
  // moved-from object.
  other.categoryCombinations_.clear();
  other.combinationOffsets_.clear();
  other.combinationMasks_.clear();
}

CategoryDatabase& CategoryDatabase::operator=(CategoryDatabase&& other) noexcept {
  if (this != &other) {
    entries_ = std::move(other.entries_);
    lines_ = std::move(other.lines_);
    categoryCombinations_ = std::move(other.categoryCombinations_);
    combinationOffsets_ = std::move(other.combinationOffsets_);
    combinationMasks_ = std::move(other.combinationMasks_);
    other.categoryCombinations_.clear();
    other.combinationOffsets_.clear();
    other.combinationMasks_.clear();
  }
  return *this;
}

CategoryDatabase::~CategoryDatabase() = default;

// A table outside the size limits, a refusal by the builder or an empty result leaves entries_
// untouched, and findKey then uses searchByProbeOrder.
void CategoryDatabase::layOutLines() {
  const size_t count = entries_.size();
  if (count < DomainLines::kMinEntries || count > UINT32_MAX) return;
  DomainLinesBuilder builder(count);
  if (!builder.add(entries_.data(), count)) return;
  lines_ = builder.finish();
  // The flat copy is released only once lines_ has entries; dropping it earlier would lose the
  // table whenever the builder gives nothing back.
  if (!lines_.empty()) entries_.reset();
}

void CategoryDatabase::deriveCombinationMasks() {
  // A domain value names ids up to kCombinationIdMask, so the table stays within 1 MiB. The
  // ranges are walked once each; offsets that overlap or span the table could make that walk
  // long, so it stops after a budget of about two walks over the table, and the combinations
  // not reached are walked by their checks instead.
  const size_t count = std::min<size_t>(combinationOffsets_.size(), kCombinationIdMask);
  if (count == 0 || categoryCombinations_.empty()) return;
  // Every id starts as not plain, so those skipped or never reached below need no further marking.
  combinationMasks_.resize(count, CombinationMasks{0, kNotPlain});
  const size_t size = categoryCombinations_.size();
  size_t budget = 2 * size + count;
  for (uint32_t id = 1; id <= count; ++id) {
    // The dereference relies on id lying in 1..count, with count no larger than the offset table,
    // so combinationRange cannot fail here.
    const CombinationRange range = *combinationRange(id);
    // Tested before the bound check, because a walk that reads nothing is plain wherever its
    // offsets point: start 900 and end 5 in a table of 100 bytes gives empty masks.
    if (range.start >= range.end) {  // an empty walk
      combinationMasks_[id - 1] = {0, 0};
      continue;
    }
    if (range.end > size) continue;  // the walk reaches past the table
    const size_t length = range.end - range.start;
    // Ascending offsets within the table add up to at most one walk over it, so only overlapping
    // ranges can use up the budget. After the break even empty ranges further on keep kNotPlain.
    if (length > budget) break;
    budget -= length;
    CombinationMasks masks{0, 0};
    bool plain = true;
    for (uint32_t position = range.start; position < range.end; ++position) {
      const uint8_t category = categoryCombinations_[position];
      // One unknown category disqualifies the whole combination, and the partly filled masks are
      // dropped. The limit must stay below 127, whose bit in the high mask is kNotPlain.
      if (category > kHighestKnownCategory) {
        plain = false;
        break;
      }
      if (category < 64) {
        masks.low |= uint64_t{1} << category;
      } else {
        // Category 70, for example, sets bit 6 of the high mask.
        masks.high |= uint64_t{1} << (category - 64);
      }
    }
    if (plain) combinationMasks_[id - 1] = masks;
  }
}

Result<uint32_t> CategoryDatabase::findDomain(std::string_view name) const {
  return findKey(domainKey(name));
}

bool CategoryDatabase::hasCombinations() const {
  return !categoryCombinations_.empty() && !combinationOffsets_.empty();
}

Result<uint32_t> CategoryDatabase::combinationOffsetAt(size_t index) const {
  if (index >= combinationOffsets_.size()) return LookupErrorKind::NoDomainCombinationsIDItem;
  return combinationOffsets_[index];
}

Result<CategoryDatabase::CombinationRange> CategoryDatabase::combinationRange(
    uint32_t combinationId) const {
  // Ids are 1-based; 0 is refused before the subtraction, which would wrap it to 4294967295.
  if (combinationId == 0) return LookupErrorKind::NoDomainCombinationsIDItem;
  Result<uint32_t> start = combinationOffsetAt(combinationId - 1);
  if (!start.ok()) return start.error();
  uint32_t end;
  if (combinationId < combinationOffsets_.size()) {
    end = combinationOffsets_[combinationId];
  } else {
    end = static_cast<uint32_t>(categoryCombinations_.size());
  }
  return CombinationRange{*start, end};
}

Result<uint8_t> CategoryDatabase::categoryAt(size_t position) const {
  if (position >= categoryCombinations_.size()) {
    return LookupErrorKind::NoDomainCategoryCombinationItem;
  }
  return categoryCombinations_[position];
}

}  // namespace urlskip
