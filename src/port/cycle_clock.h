// cycleCount: a cheap, monotonic-enough tick counter for measuring short stretches of code.
//
// On x86-64 it reads the time-stamp counter (constant-rate on every processor the module
// targets, about 20 cycles a read); elsewhere it falls back to the steady clock's nanoseconds.
// Ticks are only ever compared with ticks of the same counter: their unit is unknown. A read may
// jump when a thread moves between cores or is preempted, so callers must bound what one
// measurement can do.
#ifndef URLSKIP_SRC_PORT_CYCLE_CLOCK_H_
#define URLSKIP_SRC_PORT_CYCLE_CLOCK_H_

#include <cstdint>

#if defined(__x86_64__) || defined(_M_X64)
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#else
#include <x86intrin.h>
#endif
#else
#include <chrono>
#endif

namespace urlskip {

inline uint64_t cycleCount() {
#if defined(__x86_64__) || defined(_M_X64)
  return __rdtsc();
#else
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
#endif
}

}  // namespace urlskip

#endif  // URLSKIP_SRC_PORT_CYCLE_CLOCK_H_
