// LookupEngine: the whole mutable state of the lookup core, two machine words held by value
// inside the module object, and the core's operations on it.
//
//  - currentDatabase: the atomically replaceable shared reference (src/engine/shared_database.h).
//  From
//    creation to destruction it designates a database, at first the empty one, and owns one
//    counted reference to it.
//  - trackedDomainCount: checks of the tracked domain since creation or the last take; wraps
//    from 2^64 - 1 to 0. Incremented and taken with single atomic read-modify-writes, so a count
//    racing a take lands in that take or the next one, never nowhere.
//
// No lock is taken anywhere: checks take snapshots without writing a shared counter, a publish
// is one exchange. Create and destroy run alone; nothing may use the engine after destroy.
#ifndef URLSKIP_SRC_ENGINE_LOOKUP_ENGINE_H_
#define URLSKIP_SRC_ENGINE_LOOKUP_ENGINE_H_

#include <atomic>
#include <cstdint>

namespace urlskip {
struct SharedDatabase;
class CategoryDatabase;
class DatabaseSnapshot;
}  // namespace urlskip

extern "C" {

struct LookupEngine {
  std::atomic<urlskip::SharedDatabase*> currentDatabase;  // the atomically replaceable reference
  std::atomic<uint64_t> trackedDomainCount;               // wraps from 2^64 - 1 to 0
};

}  // extern "C"

static_assert(sizeof(LookupEngine) == 16, "the engine is two 64-bit words");

namespace urlskip {

// Fills the engine's storage (whatever it held): the empty database, a count of 0.
void createEngine(LookupEngine& engine);
// Drops the engine's reference to its database; the storage is unused afterwards.
void destroyEngine(LookupEngine& engine);

// The database current at this instant, held until the snapshot is released or destroyed.
DatabaseSnapshot acquireSnapshot(const LookupEngine& engine);

// Makes `database` current (moved into one new shared block, with a fresh result cache while
// caches are enabled) and releases the replaced one.
void publishDatabase(LookupEngine& engine, CategoryDatabase database);

void countTrackedDomain(LookupEngine& engine);
// Returns the count and leaves 0, as one atomic exchange.
uint64_t takeTrackedCount(LookupEngine& engine);

}  // namespace urlskip

#endif  // URLSKIP_SRC_ENGINE_LOOKUP_ENGINE_H_
