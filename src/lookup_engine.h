// LookupEngine: the whole mutable state of the lookup core, two machine words held by value
// inside the module object.
#ifndef URLSKIP_SRC_LOOKUP_ENGINE_H_
#define URLSKIP_SRC_LOOKUP_ENGINE_H_

#include <atomic>
#include <cstdint>

extern "C" {

struct LookupEngine {
  std::atomic<void*> currentDatabase;           // the atomically replaceable shared reference
  std::atomic<uint64_t> trackedDomainCount;     // wraps from 2^64 - 1 to 0
};

}  // extern "C"

static_assert(sizeof(LookupEngine) == 16, "the engine is two 64-bit words");

#endif  // URLSKIP_SRC_LOOKUP_ENGINE_H_
