// AllocationCounter: the one counting allocator of the tests, installed behind the core's
// allocation hooks for the lifetime of one object.
//
// The counter serves the C heap and counts every allocation and release, the bytes asked for
// and the largest single request, and remembers released addresses. It can also refuse: after
// refuseAbove(n), every allocation or reallocation of more than n bytes answers null, as an
// exhausted allocator would.
//
// Released addresses are remembered (for wasReleased) unless the counter is made with
// Tracking::CountsOnly, which long runs use (the set of remembered addresses only grows) and so
// do tests that count operator new too (remembering an address may allocate).
//
// Restoring: the constructor saves the hooks in place and the destructor puts them back, so a
// test that stops early (a failed ASSERT returns from the test body) leaves the hooks as it found
// them. Declare the counter in the scope whose allocations it should see.
//
// Thread-safety: the counts are process-wide atomics and cover every thread; one counter is
// alive at a time (they share their counts).
//
// Not to be confused with tests/support/global_new_counter.h, which counts the global operator
// new of a program: a different allocator, which the core must not use at all.
#ifndef URLSKIP_TESTS_SUPPORT_ALLOCATION_COUNTER_H_
#define URLSKIP_TESTS_SUPPORT_ALLOCATION_COUNTER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <set>

#include "src/base/allocation_hooks.h"

namespace urlskip::testing_support {

class AllocationCounter {
 public:
  enum class Tracking { ReleasedAddresses, CountsOnly };

  explicit AllocationCounter(Tracking tracking = Tracking::ReleasedAddresses)
      : previous_(allocationHooks) {
    reset();
    state().refuseAbove = SIZE_MAX;
    state().trackAddresses = tracking == Tracking::ReleasedAddresses;
    allocationHooks = {&AllocationCounter::allocate, &AllocationCounter::release,
                       &AllocationCounter::reallocate};
  }
  ~AllocationCounter() {
    allocationHooks = previous_;
    state().refuseAbove = SIZE_MAX;
  }
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;

  // Allocations and reallocations since construction or the last reset.
  uint64_t allocations() const { return state().allocations.load(); }
  uint64_t releases() const { return state().releases.load(); }
  // Blocks obtained and not yet given back.
  int64_t liveBlocks() const { return state().live.load(); }
  // Bytes asked for by allocations and reallocations, and the largest single request, refused
  // ones included.
  uint64_t totalRequested() const { return state().total.load(); }
  uint64_t largestRequest() const { return state().largest.load(); }
  // Requests answered with null.
  uint64_t refusals() const { return state().refusals.load(); }
  bool wasReleased(const void* block) const {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().released.count(block) != 0;
  }

  // From now on, requests of more than `bytes` bytes are refused.
  void refuseAbove(size_t bytes) { state().refuseAbove = bytes; }

  void reset() {
    state().allocations = 0;
    state().releases = 0;
    state().live = 0;
    state().total = 0;
    state().largest = 0;
    state().refusals = 0;
    std::lock_guard<std::mutex> lock(state().mutex);
    state().released.clear();
  }

 private:
  struct State {
    std::atomic<uint64_t> allocations{0};
    std::atomic<uint64_t> releases{0};
    std::atomic<int64_t> live{0};
    std::atomic<uint64_t> total{0};
    std::atomic<uint64_t> largest{0};
    std::atomic<uint64_t> refusals{0};
    std::atomic<size_t> refuseAbove{SIZE_MAX};
    std::atomic<bool> trackAddresses{true};
    std::mutex mutex;
    std::set<const void*> released;
  };
  static State& state() {
    static State instance;
    return instance;
  }
  // Counts a request; false when it is to be refused.
  static bool admit(size_t size) {
    state().total.fetch_add(size);
    uint64_t largest = state().largest.load();
    while (size > largest && !state().largest.compare_exchange_weak(largest, size)) {
    }
    if (size <= state().refuseAbove.load()) return true;
    state().refusals.fetch_add(1);
    return false;
  }
  static void forget(const void* block) {
    if (!state().trackAddresses.load()) return;
    std::lock_guard<std::mutex> lock(state().mutex);
    state().released.erase(block);
  }
  static void* allocate(size_t size) {
    if (!admit(size)) return nullptr;
    void* block = std::malloc(size);
    if (block == nullptr) return nullptr;
    state().allocations.fetch_add(1);
    state().live.fetch_add(1);
    forget(block);
    return block;
  }
  static void release(void* block) {
    if (block == nullptr) return;
    state().releases.fetch_add(1);
    state().live.fetch_sub(1);
    if (state().trackAddresses.load()) {
      std::lock_guard<std::mutex> lock(state().mutex);
      state().released.insert(block);
    }
    std::free(block);
  }
  static void* reallocate(void* block, size_t newSize) {
    if (!admit(newSize)) return nullptr;  // the old block stays as it was
    void* fresh = std::realloc(block, newSize);
    if (fresh == nullptr) return nullptr;
    state().allocations.fetch_add(1);
    if (block == nullptr) state().live.fetch_add(1);
    forget(fresh);
    return fresh;
  }

  AllocationHooks previous_;
};

}  // namespace urlskip::testing_support

#endif  // URLSKIP_TESTS_SUPPORT_ALLOCATION_COUNTER_H_
