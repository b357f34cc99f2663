#include "src/db/category_database.h"

#include <cstring>
#include <utility>

namespace urlskip {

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
  it.skipUnused();
  return it;
}

DomainEntryRange::Iterator DomainEntryRange::end() const {
  Iterator it;
  if (lines_->empty()) {
    it.flat_ = flat_ + flatCount_;
    return it;
  }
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
  if (!entries.empty()) std::memcpy(entries_.data(), entries.data(), entries_.sizeInBytes());
  layOutLines();
}

CategoryDatabase::CategoryDatabase(DomainTable entries, CoreVector<uint8_t> categoryCombinations,
                                   CoreVector<uint32_t> combinationOffsets)
    : entries_(std::move(entries)),
      categoryCombinations_(std::move(categoryCombinations)),
      combinationOffsets_(std::move(combinationOffsets)) {
  layOutLines();
}

CategoryDatabase::CategoryDatabase(DomainLines lines, CoreVector<uint8_t> categoryCombinations,
                                   CoreVector<uint32_t> combinationOffsets)
    : lines_(std::move(lines)),
      categoryCombinations_(std::move(categoryCombinations)),
      combinationOffsets_(std::move(combinationOffsets)) {}

CategoryDatabase::CategoryDatabase(CategoryDatabase&& other) noexcept
    : entries_(std::move(other.entries_)),
      lines_(std::move(other.lines_)),
      categoryCombinations_(std::move(other.categoryCombinations_)),
      combinationOffsets_(std::move(other.combinationOffsets_)) {
  other.categoryCombinations_.clear();
  other.combinationOffsets_.clear();
}

CategoryDatabase& CategoryDatabase::operator=(CategoryDatabase&& other) noexcept {
  if (this != &other) {
    entries_ = std::move(other.entries_);
    lines_ = std::move(other.lines_);
    categoryCombinations_ = std::move(other.categoryCombinations_);
    combinationOffsets_ = std::move(other.combinationOffsets_);
    other.categoryCombinations_.clear();
    other.combinationOffsets_.clear();
  }
  return *this;
}

CategoryDatabase::~CategoryDatabase() = default;

void CategoryDatabase::layOutLines() {
  const size_t count = entries_.size();
  if (count < DomainLines::kMinEntries || count > UINT32_MAX) return;
  DomainLinesBuilder builder(count);
  if (!builder.add(entries_.data(), count)) return;
  lines_ = builder.finish();
  if (!lines_.empty()) entries_.reset();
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
