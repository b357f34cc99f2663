// DomainLines: a domain table laid out for lookups that cost one memory access.
//
// The entries sit in 64-byte lines of up to five (keys, values, and a word saying how many are
// used and whether the run goes on in the next line). An entry's home line is
// (key's top 32 bits x home line count) >> 32, which never decreases as the key grows; each entry
// is placed in its home line or, when that is full, in the first free slot after the previous
// entry. Built from strictly ascending keys, the table therefore holds every entry in key order
// (and so in file order) with gaps, and a key is found in its home line or in the lines its run
// spills into. With uniform keys (MD5-derived) and lines about 80% full, three found keys in four
// are in their home line and nearly all others in the next one, whose reading the line's word
// tells apart; no run in a table of 10M entries spills more than a few lines. The line count
// need not be a power of two. (On the machines measured, lines 80% full looked up as fast as
// 70% full ones, while the smaller table loads faster.)
//
// Building stops at a key that is not above the previous one or that lands more than
// kMaxDisplacement lines past its home (keys far from uniform): the caller then moves the entries
// taken so far into a flat table and keeps its binary search instead. Lookups therefore never
// read more than kMaxDisplacement + 1 lines, and never past the table's end.
//
// All storage comes from the core allocator (inside a FallibleAllocationScope a refusal throws).
// Move-only; filled by one thread, then read by any number once it is part of an immutable
// CategoryDatabase. Lookups allocate nothing.
#ifndef URLSKIP_SRC_DB_DOMAIN_LINES_H_
#define URLSKIP_SRC_DB_DOMAIN_LINES_H_

#include <bit>
#include <cstddef>
#include <cstdint>

#include "src/base/result.h"
#include "src/db/domain_entry.h"

namespace urlskip {

struct alignas(64) DomainLine {
  static constexpr unsigned kSlots = 5;
  static constexpr uint32_t kCountMask = 0x7;
  static constexpr uint32_t kContinues = 0x8;  // the run spills into the next line

  uint64_t keys[kSlots];  // ascending; unused slots hold 0
  uint32_t values[kSlots];
  uint32_t meta;  // used slots (a prefix) | kContinues
};
static_assert(sizeof(DomainLine) == 64);

class DomainLines {
 public:
  // Lines are filled to about this share of their slots (in tenths).
  static constexpr size_t kLoadTenths = 8;
  // How many lines past its home an entry may land before the layout is given up.
  static constexpr size_t kMaxDisplacement = 32;
  // Below this many entries the flat table's binary search serves as well.
  static constexpr size_t kMinEntries = 64;

  DomainLines() = default;
  DomainLines(DomainLines&& other) noexcept;
  DomainLines& operator=(DomainLines&& other) noexcept;
  DomainLines(const DomainLines&) = delete;
  DomainLines& operator=(const DomainLines&) = delete;
  ~DomainLines() { reset(); }

  // The bytes a table for `count` entries takes.
  static size_t bytesFor(size_t count);

  bool empty() const { return lines_ == nullptr; }
  size_t entryCount() const { return entryCount_; }
  size_t lineCount() const { return lineCount_; }
  size_t sizeInBytes() const { return lineCount_ * sizeof(DomainLine); }
  const DomainLine* lines() const { return lines_; }

  Result<uint32_t> find(uint64_t key) const {
    const DomainLine* line = lines_ + home(key);
    for (;;) {
      unsigned hits = 0;
      for (unsigned i = 0; i < DomainLine::kSlots; ++i) {
        hits |= static_cast<unsigned>(line->keys[i] == key) << i;
      }
      const uint32_t meta = line->meta;
      hits &= (1u << (meta & DomainLine::kCountMask)) - 1;
      if (hits != 0) return line->values[std::countr_zero(hits)];
      // A full line whose last key is below `key` and whose run goes on: look further.
      if ((meta & DomainLine::kContinues) == 0 || line->keys[DomainLine::kSlots - 1] > key) {
        return LookupErrorKind::DbNotFound;
      }
      ++line;
    }
  }

  void reset();

 private:
  friend class DomainLinesBuilder;

  size_t home(uint64_t key) const { return static_cast<size_t>(((key >> 32) * homeLines_) >> 32); }

  DomainLine* lines_ = nullptr;
  size_t lineCount_ = 0;  // home lines + kMaxDisplacement
  uint64_t homeLines_ = 0;
  size_t entryCount_ = 0;
};

// Fills a DomainLines with entries in file order, in as many pieces as they arrive.
//
// The builder writes each line once, whole, when its run leaves it, and never beyond
// reachBytes() of the highest key it was given: a caller may keep other bytes (a compressed
// payload) in the rest of storage() meanwhile.
class DomainLinesBuilder {
 public:
  // Allocates the lines for `count` entries (count >= 1).
  explicit DomainLinesBuilder(size_t count);

  // Takes `count` entries in order; false when one cannot be laid out (see above): taken()
  // then counts the entries before it. Once false, later calls answer false and do nothing.
  bool add(const DomainEntry* entries, size_t count);
  // The same for stored records (key 8, value 4, little-endian).
  bool addRecords(const uint8_t* records, size_t count);

  bool failed() const { return failed_; }
  size_t taken() const { return taken_; }
  // Writes the taken() entries, in order, to `out`.
  void copyTaken(DomainEntry* out) const;

  // The table's bytes, and how far into them taking keys up to `key` may write.
  uint8_t* storage() { return reinterpret_cast<uint8_t*>(table_.lines_); }
  size_t storageBytes() const { return table_.sizeInBytes(); }
  size_t reachBytes(uint64_t key) const;

  // The finished table: every entry of the stated count taken. Empty after a failure.
  DomainLines finish();

 private:
  template <typename Read>
  bool take(size_t count, Read read);
  void fail();

  DomainLines table_;
  size_t expected_;
  size_t taken_ = 0;
  bool failed_ = false;
  DomainLine pending_{};  // the line being filled, stored whole once it is left
  size_t current_ = 0;    // where pending_ goes
  unsigned filled_ = 0;
  uint64_t previous_ = 0;
};

}  // namespace urlskip

#endif  // URLSKIP_SRC_DB_DOMAIN_LINES_H_
