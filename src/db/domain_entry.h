// DomainEntry and DomainTable: one known name of a category database and the table of them.
//
// A DomainEntry is the file's 12-byte entry record (key 8, value 4) held as it is stored, so the
// parser can inflate stored entries straight into a table. A DomainTable owns the storage of
// its entries in one block of core memory; it is move-only, and a new table's entries are
// uninitialized until written. Neither type is synchronised: a table is filled by one thread and
// read by many only once it belongs to an immutable CategoryDatabase.
#ifndef URLSKIP_SRC_DB_DOMAIN_ENTRY_H_
#define URLSKIP_SRC_DB_DOMAIN_ENTRY_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace urlskip {

// A 64-bit unsigned integer kept in 8 bytes with no alignment demand. It reads and writes like
// a plain integer (converting both ways), and since it is not one, no reference to a misaligned
// integer can be bound to it: `const uint64_t& k = entry.key` binds to a converted copy.
class UnalignedU64 {
 public:
  UnalignedU64() = default;
  UnalignedU64(uint64_t value) noexcept { std::memcpy(bytes_, &value, sizeof value); }  // NOLINT
  UnalignedU64& operator=(uint64_t value) noexcept {
    std::memcpy(bytes_, &value, sizeof value);
    return *this;
  }
  operator uint64_t() const noexcept {  // NOLINT(google-explicit-constructor)
    uint64_t value;
    std::memcpy(&value, bytes_, sizeof value);
    return value;
  }

 private:
  unsigned char bytes_[8];
};

// 12 bytes, like the file's entry record (key 8, value 4, no padding): on a little-endian host
// the parser inflates the stored entries straight into the table, and a search touches fewer
// cache lines. `value` stays naturally aligned in any table of entries.
struct DomainEntry {
  UnalignedU64 key;
  uint32_t value;
};
static_assert(sizeof(DomainEntry) == 12, "DomainEntry must match the stored entry record");
static_assert(alignof(DomainEntry) == 4);
static_assert(std::is_trivially_copyable_v<DomainEntry>);

// The storage of a domain table: `size` entries in one core block. A new table's entries are
// uninitialized until written, so the parser fills it without a clearing pass.
class DomainTable {
 public:
  DomainTable() = default;
  explicit DomainTable(size_t count) { resize(count); }
  DomainTable(DomainTable&& other) noexcept;
  DomainTable& operator=(DomainTable&& other) noexcept;
  DomainTable(const DomainTable&) = delete;
  DomainTable& operator=(const DomainTable&) = delete;
  ~DomainTable() { reset(); }

  // Keeps the first min(size(), count) entries; later ones are uninitialized.
  void resize(size_t count);
  void reset();

  DomainEntry* data() { return entries_; }
  const DomainEntry* data() const { return entries_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t sizeInBytes() const { return size_ * sizeof(DomainEntry); }

 private:
  DomainEntry* entries_ = nullptr;
  size_t size_ = 0;
};

}  // namespace urlskip

#endif  // URLSKIP_SRC_DB_DOMAIN_ENTRY_H_
