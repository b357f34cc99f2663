#include "src/db/category_database.h"

#include <bit>
#include <cstring>
#include <utility>

namespace urlskip {
namespace {

// Below this many entries a plain binary search is as fast as the index.
constexpr size_t kMinIndexedEntries = 64;
// About four to eight entries per bucket: the index stays a small fraction of the entry table.
constexpr int kEntriesPerBucketBits = 3;
constexpr int kMaxIndexBits = 26;

void prefetchEntry(const DomainEntry* entry) {
#if defined(__GNUC__)
  __builtin_prefetch(entry);
#else
  (void)entry;
#endif
}

}  // namespace

CategoryDatabase::CategoryDatabase() = default;

CategoryDatabase::CategoryDatabase(CoreVector<DomainEntry> entries,
                                   CoreVector<uint8_t> categoryCombinations,
                                   CoreVector<uint32_t> combinationOffsets)
    : entries_(entries.size()),
      categoryCombinations_(std::move(categoryCombinations)),
      combinationOffsets_(std::move(combinationOffsets)) {
  if (!entries.empty()) std::memcpy(entries_.data(), entries.data(), entries_.sizeInBytes());
  DomainIndexBuilder index(entries_.size());
  adoptIndex(index);
}

CategoryDatabase::CategoryDatabase(DomainTable entries, CoreVector<uint8_t> categoryCombinations,
                                   CoreVector<uint32_t> combinationOffsets)
    : entries_(std::move(entries)),
      categoryCombinations_(std::move(categoryCombinations)),
      combinationOffsets_(std::move(combinationOffsets)) {
  DomainIndexBuilder index(entries_.size());
  adoptIndex(index);
}

CategoryDatabase::CategoryDatabase(DomainTable entries, CoreVector<uint8_t> categoryCombinations,
                                   CoreVector<uint32_t> combinationOffsets,
                                   DomainIndexBuilder index)
    : entries_(std::move(entries)),
      categoryCombinations_(std::move(categoryCombinations)),
      combinationOffsets_(std::move(combinationOffsets)) {
  adoptIndex(index);
}

CategoryDatabase::CategoryDatabase(CategoryDatabase&& other) noexcept
    : entries_(std::move(other.entries_)),
      categoryCombinations_(std::move(other.categoryCombinations_)),
      combinationOffsets_(std::move(other.combinationOffsets_)),
      bucketStarts_(std::move(other.bucketStarts_)),
      indexShift_(std::exchange(other.indexShift_, 0)) {
  other.entries_.reset();
  other.categoryCombinations_.clear();
  other.combinationOffsets_.clear();
  other.bucketStarts_.clear();
}

CategoryDatabase& CategoryDatabase::operator=(CategoryDatabase&& other) noexcept {
  if (this != &other) {
    entries_ = std::move(other.entries_);
    categoryCombinations_ = std::move(other.categoryCombinations_);
    combinationOffsets_ = std::move(other.combinationOffsets_);
    bucketStarts_ = std::move(other.bucketStarts_);
    indexShift_ = std::exchange(other.indexShift_, 0);
    other.entries_.reset();
    other.categoryCombinations_.clear();
    other.combinationOffsets_.clear();
    other.bucketStarts_.clear();
  }
  return *this;
}

CategoryDatabase::~CategoryDatabase() = default;

DomainIndexBuilder::DomainIndexBuilder(size_t count) : count_(count) {
  // Entry positions are stored as 32-bit numbers.
  if (count < kMinIndexedEntries || count > UINT32_MAX) return;
  int bits = static_cast<int>(std::bit_width(count)) - kEntriesPerBucketBits;
  if (bits > kMaxIndexBits) bits = kMaxIndexBits;
  starts_.resize((size_t{1} << bits) + 1);
  shift_ = 64 - static_cast<unsigned>(bits);
}

void DomainIndexBuilder::scan(const DomainEntry* entries, size_t end) {
  if (end > count_) end = count_;
  if (shift_ == 0 || end <= scanned_) {
    if (end > scanned_) scanned_ = end;
    return;
  }
  // Checks that keys strictly ascend while filling in where each bucket starts.
  uint32_t* starts = starts_.data();
  const unsigned shift = shift_;
  size_t nextBucket = nextBucket_;
  uint64_t previous = previous_;
  for (size_t i = scanned_; i < end; ++i) {
    const uint64_t key = entries[i].key;
    if (i != 0 && key <= previous) {  // repeated or descending keys: no index
      CoreVector<uint32_t>().swap(starts_);
      shift_ = 0;
      scanned_ = end;
      return;
    }
    previous = key;
    const size_t bucket = static_cast<size_t>(key >> shift);
    while (nextBucket <= bucket) starts[nextBucket++] = static_cast<uint32_t>(i);
  }
  nextBucket_ = nextBucket;
  previous_ = previous;
  scanned_ = end;
}

void CategoryDatabase::adoptIndex(DomainIndexBuilder& index) {
  index.scan(entries_.data(), entries_.size());
  if (index.shift_ == 0 || index.count_ != entries_.size()) return;
  const size_t buckets = index.starts_.size();
  uint32_t* starts = index.starts_.data();
  for (size_t b = index.nextBucket_; b < buckets; ++b) {
    starts[b] = static_cast<uint32_t>(entries_.size());
  }
  bucketStarts_ = std::move(index.starts_);
  indexShift_ = index.shift_;
}

Result<uint32_t> CategoryDatabase::findDomain(std::string_view name) const {
  return findKey(domainKey(name));
}

Result<uint32_t> CategoryDatabase::findKey(uint64_t key) const {
  if (indexShift_ != 0) return findKeyIndexed(key);
  return findKeyByProbeOrder(key);
}

Result<uint32_t> CategoryDatabase::findKeyByProbeOrder(uint64_t key) const {
  size_t left = 0;
  size_t right = entries_.size();
  size_t size = right;
  while (left < right) {
    const size_t mid = left + size / 2;
    const uint64_t probe = entries_.data()[mid].key;
    if (probe < key) {
      left = mid + 1;
    } else if (probe > key) {
      right = mid;
    } else {
      return entries_.data()[mid].value;
    }
    size = right - left;
  }
  return LookupErrorKind::DbNotFound;
}

Result<uint32_t> CategoryDatabase::findKeyIndexed(uint64_t key) const {
  const size_t bucket = static_cast<size_t>(key >> indexShift_);
  size_t first = bucketStarts_[bucket];
  size_t count = bucketStarts_[bucket + 1] - first;
  const DomainEntry* entries = entries_.data();
  // The bucket's entries span two or three cache lines; asking for all of them at once makes
  // the search below wait for one memory access instead of one per line it touches.
  if (count > 0) {
    prefetchEntry(entries + first);
    prefetchEntry(entries + first + count / 2);
    prefetchEntry(entries + first + count - 1);
  }
  // Branch-free lower bound inside the bucket.
  while (count > 1) {
    const size_t half = count / 2;
    if (entries[first + half - 1].key < key) first += half;
    count -= half;
  }
  if (count == 1 && entries[first].key == key) return entries[first].value;
  return LookupErrorKind::DbNotFound;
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
