// Counting allocation hooks for tests: the C heap behind the core's allocation table, with every
// allocation and release counted and the released addresses remembered.
//
// Install one AllocationCounter for the duration of a test; it restores the previous hooks when
// it goes out of scope. The counters are process-wide atomics, so counting covers every thread.
#ifndef URLSKIP_TESTS_SUPPORT_ALLOCATION_COUNTER_H_
#define URLSKIP_TESTS_SUPPORT_ALLOCATION_COUNTER_H_

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <set>

#include "src/base/allocation_hooks.h"

namespace urlskip::testing_support {

class AllocationCounter {
 public:
  AllocationCounter() : previous_(allocationHooks) {
    reset();
    allocationHooks = {&AllocationCounter::allocate, &AllocationCounter::release,
                       &AllocationCounter::reallocate};
  }
  ~AllocationCounter() { allocationHooks = previous_; }
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;

  // Allocations and reallocations since construction or the last reset.
  uint64_t allocations() const { return state().allocations.load(); }
  uint64_t releases() const { return state().releases.load(); }
  // Blocks obtained and not yet given back.
  int64_t liveBlocks() const { return state().live.load(); }
  bool wasReleased(const void* block) const {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().released.count(block) != 0;
  }
  void reset() {
    state().allocations = 0;
    state().releases = 0;
    state().live = 0;
    std::lock_guard<std::mutex> lock(state().mutex);
    state().released.clear();
  }

 private:
  struct State {
    std::atomic<uint64_t> allocations{0};
    std::atomic<uint64_t> releases{0};
    std::atomic<int64_t> live{0};
    std::mutex mutex;
    std::set<const void*> released;
  };
  static State& state() {
    static State instance;
    return instance;
  }
  static void forget(const void* block) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().released.erase(block);
  }
  static void* allocate(size_t size) {
    void* block = std::malloc(size);
    state().allocations.fetch_add(1);
    state().live.fetch_add(1);
    forget(block);
    return block;
  }
  static void release(void* block) {
    if (block == nullptr) return;
    state().releases.fetch_add(1);
    state().live.fetch_sub(1);
    {
      std::lock_guard<std::mutex> lock(state().mutex);
      state().released.insert(block);
    }
    std::free(block);
  }
  static void* reallocate(void* block, size_t newSize) {
    void* fresh = std::realloc(block, newSize);
    state().allocations.fetch_add(1);
    if (block == nullptr) state().live.fetch_add(1);
    forget(fresh);
    return fresh;
  }

  AllocationHooks previous_;
};

}  // namespace urlskip::testing_support

#endif  // URLSKIP_TESTS_SUPPORT_ALLOCATION_COUNTER_H_
