/*
 * Keeps the engine's two atomics: a database is wrapped in a shared block and swapped in by
 * pointer, while the tracked count changes by relaxed atomic operations.
 */
#include "src/engine/lookup_engine.h"

#include <new>
#include <utility>

#include "src/engine/shared_database.h"

namespace urlskip {

void createEngine(LookupEngine& engine) {
  // Passes neither cache nor suffix bits; placement new follows because the storage may hold
  // anything.
  SharedDatabase* empty = newSharedDatabase(CategoryDatabase());
  ::new (&engine.currentDatabase) std::atomic<SharedDatabase*>(empty);
  ::new (&engine.trackedDomainCount) std::atomic<uint64_t>(0);
  noteEngineCreated();
}

void destroyEngine(LookupEngine& engine) {
  retireSharedDatabase(engine.currentDatabase.exchange(nullptr, std::memory_order_seq_cst));
  noteEngineDestroyed();
}

DatabaseSnapshot acquireSnapshot(const LookupEngine& engine) {
  return acquireDatabaseSnapshot(engine.currentDatabase);
}

void publishDatabase(LookupEngine& engine, CategoryDatabase database) {
  // The empty database of a new engine gets no cache; every loaded one does, when enabled.
  ResultCache* cache = resultCachesEnabled() ? ResultCache::create() : nullptr;
  // Must run before the move below, which gives the database away; a null result is passed on as
  // it is.
  ListedSuffixes* listed = ListedSuffixes::create(database);
  publishSharedDatabase(engine.currentDatabase,
                        newSharedDatabase(std::move(database), cache, listed));
}

void countTrackedDomain(LookupEngine& engine) {
  // Relaxed order is enough, as the count orders no other data.
  engine.trackedDomainCount.fetch_add(1, std::memory_order_relaxed);
}

uint64_t takeTrackedCount(LookupEngine& engine) {
  return engine.trackedDomainCount.exchange(0, std::memory_order_relaxed);
}

}  // namespace urlskip
