/*
 * Moves tracked-domain counts from the engine into host containers and adds up containers that
 * already hold them. Export and merge use the same key, so what one writes the other can read
 * back. Both store with accumulation off, which replaces an earlier value, and answer false after
 * a release record when the container refuses the add.
 */
#include "shell/statistics_export.h"

#include <atomic>
#include <cstdint>

#include "shell/log_bridge.h"
#include "src/engine/public_api.h"
#include "src/engine/tracked_domain.h"
#include "vorn/threading.h"

namespace VORN::UrlSkip {
namespace {

// The host may change the list between passes (under its mutex), so its fields are read with
// atomic loads.
int32_t loadCount(VORN::StatisticsList* list) {
  return std::atomic_ref<int32_t>(list->count).load(std::memory_order_acquire);
}
void* loadMutex(VORN::StatisticsList* list) {
  return std::atomic_ref<void*>(list->mutex).load(std::memory_order_acquire);
}
Pellox::Utils::TreeContainer* loadItems(VORN::StatisticsList* list) {
  return std::atomic_ref<Pellox::Utils::TreeContainer*>(list->items)
      .load(std::memory_order_acquire);
}

}  // namespace

bool exportStatistics(LookupEngine* engine, Pellox::Utils::TreeContainer* container) {
  uint64_t count = 0;
  takeTrackedDomainCount(engine, &count);
  if (container->AddUInt64(0, urlskip::kStatisticsKey, count, false) ==
      Pellox::Utils::TreeContainer::kInvalidNode) {
    writeReleaseRecord(kReleaseExportAddFailed);
    return false;
  }
  return true;
}

bool mergeStatistics(VORN::StatisticsList* list, Pellox::Utils::TreeContainer* container) {
  uint64_t sum = 0;
  for (uint32_t i = 0; i < static_cast<uint32_t>(loadCount(list)); ++i) {
    // Created anew on each pass, so it is empty when the index is no longer in the list and the
    // lookup below then yields its default of 0.
    Pellox::Utils::TreeContainer copy;
    void* const mutex = loadMutex(list);
    if (mutex != nullptr) Pellox::OS::Threading::MutexLock(mutex);
    // The loop condition read the count without the lock, so it may be stale. If the list shrank
    // from 3 items to 2 in between, index 2 fails the test 2 < 2 and the record carries 2 and 2.
    const int32_t count = loadCount(list);
    const int32_t index = static_cast<int32_t>(i);
    if (index >= 0 && index < count) {
      copy = loadItems(list)[i];
    } else {
      writeReleaseRecord(kReleaseListIndexOutside, i, static_cast<uint32_t>(count));
    }
    if (mutex != nullptr) Pellox::OS::Threading::MutexUnlock(mutex);
    sum += copy.GetNodeValueUInt64(0, urlskip::kStatisticsKey, 0, nullptr);
  }
  if (container->AddUInt64(0, urlskip::kStatisticsKey, sum, false) ==
      Pellox::Utils::TreeContainer::kInvalidNode) {
    writeReleaseRecord(kReleaseMergeAddFailed);
    return false;
  }
  return true;
}

}  // namespace VORN::UrlSkip
