// Counts the global operator new of the program that includes this header, so that a test or
// benchmark can show that a path allocates nothing behind the core's allocation hooks either.
// It replaces the global allocation functions: include it in exactly one file of a program.
#ifndef URLSKIP_TESTS_SUPPORT_GLOBAL_NEW_COUNTER_H_
#define URLSKIP_TESTS_SUPPORT_GLOBAL_NEW_COUNTER_H_

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace urlskip::testing_support {
inline std::atomic<size_t> globalNewCount{0};
}  // namespace urlskip::testing_support

// All out of line, so that the compiler does not pair an inlined malloc or free with a new
// or delete expression elsewhere.
[[gnu::noinline]] void* operator new(size_t size) {
  urlskip::testing_support::globalNewCount.fetch_add(1, std::memory_order_relaxed);
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](size_t size) { return ::operator new(size); }
[[gnu::noinline]] void operator delete(void* block) noexcept { std::free(block); }
[[gnu::noinline]] void operator delete[](void* block) noexcept { std::free(block); }
[[gnu::noinline]] void operator delete(void* block, size_t) noexcept { std::free(block); }
[[gnu::noinline]] void operator delete[](void* block, size_t) noexcept { std::free(block); }

#endif  // URLSKIP_TESTS_SUPPORT_GLOBAL_NEW_COUNTER_H_
