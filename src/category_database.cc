/*
 * Resolves a domain name to its stored value and a combination id to its range of category bytes.
 * A name becomes a 64-bit key, and findKey sends that key either to a search inside one bucket or
 * to a plain binary search over all entries. The switch is indexShift_, which buildIndex sets to a
 * nonzero value only once the whole table has passed its order check. combinationRange yields
 * positions for categoryAt to read, and a miss or an index out of range comes back as a
 * LookupErrorKind.
 */
#include "src/category_database.h"

#include <bit>
#include <utility>

#include "src/md5.h"

namespace urlskip {
namespace {

// Below this many entries a plain binary search is as fast as the index.
constexpr size_t kMinIndexedEntries = 64;
// About four to eight entries per bucket: the index stays a small fraction of the entry table.
constexpr int kEntriesPerBucketBits = 3;
// The cap takes effect from 2^29 entries, where bit_width is 30 and would give 27 bits; it holds
// the index to 2^26 + 1 four-byte starts, about 256 MiB.
constexpr int kMaxIndexBits = 26;

}  // namespace

// The bytes are hashed as given, so a name must be spelled exactly as when its key was stored.
// Searches compare keys alone, so names with equal keys cannot be told apart.
uint64_t domainKey(std::string_view name) { return md5Low64(name.data(), name.size()); }

CategoryDatabase::CategoryDatabase() = default;

CategoryDatabase::CategoryDatabase(CoreVector<DomainEntry> entries,
                                   CoreVector<uint8_t> categoryCombinations,
                                   CoreVector<uint32_t> combinationOffsets)
    : entries_(std::move(entries)),
      categoryCombinations_(std::move(categoryCombinations)),
      combinationOffsets_(std::move(combinationOffsets)) {
  buildIndex();
}

CategoryDatabase::CategoryDatabase(CategoryDatabase&& other) noexcept
    : entries_(std::move(other.entries_)),
      categoryCombinations_(std::move(other.categoryCombinations_)),
      combinationOffsets_(std::move(other.combinationOffsets_)),
      bucketStarts_(std::move(other.bucketStarts_)),
      indexShift_(std::exchange(other.indexShift_, 0)) {
  // indexShift_ is zeroed together with the tables: a nonzero shift over an empty bucketStarts_
  // would send findKey into findKeyIndexed and read past the end.
  other.entries_.clear();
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
    other.entries_.clear();
    other.categoryCombinations_.clear();
    other.combinationOffsets_.clear();
    other.bucketStarts_.clear();
  }
  return *this;
}

CategoryDatabase::~CategoryDatabase() = default;

// Buckets are the top bits of the key, so in an ascending table each one is a contiguous run. With
// 1000 entries bit_width is 10, which gives 7 bits, 128 buckets and a shift of 57, or about 8
// entries per bucket if the keys spread evenly.
void CategoryDatabase::buildIndex() {
  const size_t count = entries_.size();
  // Entry positions are stored as 32-bit numbers.
  if (count < kMinIndexedEntries || count > UINT32_MAX) return;
  int bits = static_cast<int>(std::bit_width(count)) - kEntriesPerBucketBits;
  if (bits > kMaxIndexBits) bits = kMaxIndexBits;
  const size_t buckets = size_t{1} << bits;
  const unsigned shift = 64 - static_cast<unsigned>(bits);

  // One pass: check that keys strictly ascend while filling in where each bucket starts.
  bucketStarts_.resize(buckets + 1);
  uint32_t* starts = bucketStarts_.data();
  const DomainEntry* entries = entries_.data();
  size_t nextBucket = 0;
  uint64_t previous = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint64_t key = entries[i].key;
    if (i != 0 && key <= previous) {  // repeated or descending keys: no index
      // Swapping with a temporary gives up the storage, where clear() could keep its capacity.
      // indexShift_ has not been set yet, so lookups stay with the probe order search.
      CoreVector<uint32_t>().swap(bucketStarts_);
      return;
    }
    previous = key;
    const size_t bucket = static_cast<size_t>(key >> shift);
    while (nextBucket <= bucket) starts[nextBucket++] = static_cast<uint32_t>(i);
  }
  while (nextBucket <= buckets) starts[nextBucket++] = static_cast<uint32_t>(count);
  // Set last, and never 0 here: at most 26 bits leave a shift of at least 38.
  indexShift_ = shift;
}

Result<uint32_t> CategoryDatabase::findDomain(std::string_view name) const {
  return findKey(domainKey(name));
}

Result<uint32_t> CategoryDatabase::findKey(uint64_t key) const {
  if (indexShift_ != 0) return findKeyIndexed(key);
  return findKeyByProbeOrder(key);
}

// The midpoint rule is part of the result when keys repeat, since the first equal key probed wins.
// Four equal keys give mid = 2 at once, so the third entry's value is returned.
Result<uint32_t> CategoryDatabase::findKeyByProbeOrder(uint64_t key) const {
  size_t left = 0;
  size_t right = entries_.size();
  size_t size = right;
  while (left < right) {
    const size_t mid = left + size / 2;
    const uint64_t probe = entries_[mid].key;
    if (probe < key) {
      left = mid + 1;
    } else if (probe > key) {
      right = mid;
    } else {
      return entries_[mid].value;
    }
    size = right - left;
  }
  return LookupErrorKind::DbNotFound;
}

// The key's top bits pick the bucket, and consecutive starts delimit its entries. An empty bucket
// has two equal starts, so count is 0 and no entry is read.
Result<uint32_t> CategoryDatabase::findKeyIndexed(uint64_t key) const {
  const size_t bucket = static_cast<size_t>(key >> indexShift_);
  size_t first = bucketStarts_[bucket];
  size_t count = bucketStarts_[bucket + 1] - first;
  const DomainEntry* entries = entries_.data();
  // Branch-free lower bound inside the bucket: a handful of entries, usually one cache line.
  while (count > 1) {
    // If the bucket has an entry not below the key, the first such entry stays within [first,
    // first + count). A count of 5 shrinks to 3, 2 and 1, and the one candidate left still needs
    // the equality test.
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

// Id n starts at offset n - 1 and ends where the next one starts. With offsets {0, 3, 5} and 9
// category bytes, id 2 gives [3, 5) and id 3 gives [5, 9). The offsets are returned unchecked, so
// start may exceed end.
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
