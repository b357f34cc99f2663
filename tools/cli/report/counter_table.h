// CounterTable: request counters per distinct name (a host, a client), in memory that grows
// with the distinct names only.
//
// An entry is one 64-byte cache line: its counters, the id of its latest answer, half of the
// name's hash, and the name itself when it fits in kInlineBytes (longer names live in one
// arena), so most lookups read one slot and one line.
// Lookup is open addressing over a power-of-two array of entry numbers, kept at most half
// full. Names longer than kMaxNameBytes are cut to that size (no host or client name is
// longer), so a hostile log cannot make one entry large.
//
// A caller that knows a name some time before it counts it (the report knows the next host
// while the module checks it) calls prefetchSlot, later prefetchEntry, and then find, so the
// memory reads of a lookup overlap other work; the prefetches are hints and change nothing.
// Not thread-safe.
#ifndef URLSKIP_TOOLS_CLI_REPORT_COUNTER_TABLE_H_
#define URLSKIP_TOOLS_CLI_REPORT_COUNTER_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace urlskip::cli::report {

inline constexpr size_t kMaxNameBytes = 255;

// An allocator that puts blocks of 2 MiB and more on huge pages where the system offers them:
// the table's lookups land anywhere in many MiB, and small pages would add a page-table walk
// to most of them.
// Blocks aligned to `alignment`; throws std::bad_alloc when refused. A block is freed with the
// size and alignment it was allocated with.
void* allocateTableBlock(size_t bytes, size_t alignment);
void freeTableBlock(void* block, size_t bytes, size_t alignment);

template <typename T>
struct TableAllocator {
  using value_type = T;
  TableAllocator() = default;
  template <typename U>
  TableAllocator(const TableAllocator<U>&) {}  // NOLINT(google-explicit-constructor)
  T* allocate(size_t count) {
    return static_cast<T*>(allocateTableBlock(count * sizeof(T), alignof(T)));
  }
  void deallocate(T* block, size_t count) { freeTableBlock(block, count * sizeof(T), alignof(T)); }
  template <typename U>
  bool operator==(const TableAllocator<U>&) const {
    return true;
  }
};

// The table's hash of a name (also used to group names elsewhere in the report).
uint64_t hashName(std::string_view name);

struct Counters {
  uint64_t requests = 0;
  uint64_t bytes = 0;
  uint64_t blocked = 0;
  uint32_t answer = 0;  // the caller's id of the latest answer
};

class CounterTable {
 public:
  CounterTable();

  // The counters of `name` (cut to kMaxNameBytes; `hash` is hashName of the cut name), created
  // zeroed on first use. The reference is valid until the next call of find.
  Counters& find(std::string_view name, uint64_t hash);
  Counters& find(std::string_view name) { return find(cut(name), hashName(cut(name))); }
  static std::string_view cut(std::string_view name) {
    return name.size() > kMaxNameBytes ? name.substr(0, kMaxNameBytes) : name;
  }

  void prefetchSlot(uint64_t hash) const {
    __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
  }
  void prefetchEntry(uint64_t hash) const {
    const uint32_t index = slots_[hash & (slots_.size() - 1)];
    if (index != 0) __builtin_prefetch(&entries_[index - 1]);
  }

  size_t size() const { return entries_.size(); }
  std::string_view nameAt(size_t index) const { return nameOf(entries_[index]); }
  const Counters& countersAt(size_t index) const { return entries_[index].counters; }

 private:
  static constexpr size_t kInlineBytes = 26;
  struct alignas(64) Entry {
    Counters counters;
    uint32_t tag;     // the hash's upper half (the slot comes from its lower bits)
    uint16_t length;  // at most kMaxNameBytes
    // The name, or for names longer than kInlineBytes its offset into arena_ (8 bytes).
    char name[kInlineBytes];
  };
  static_assert(sizeof(Entry) == 64);

  std::string_view nameOf(const Entry& entry) const {
    if (entry.length <= kInlineBytes) return {entry.name, entry.length};
    uint64_t offset;
    std::memcpy(&offset, entry.name, sizeof offset);
    return {arena_.data() + offset, entry.length};
  }
  void grow();

  std::vector<char> arena_;
  std::vector<Entry, TableAllocator<Entry>> entries_;
  std::vector<uint32_t, TableAllocator<uint32_t>> slots_;  // entry index + 1; 0 for an empty slot
};

}  // namespace urlskip::cli::report

#endif  // URLSKIP_TOOLS_CLI_REPORT_COUNTER_TABLE_H_
