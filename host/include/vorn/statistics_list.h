// VORN::StatisticsList: the host's list of statistics containers, handed to a module's
// MergeStatistics.
//
// Layout (little-endian, read by modules at fixed offsets):
//   0  count   (4 bytes)  number of containers; writers change it only while holding `mutex`
//   8  mutex   (8 bytes)  handle from Pellox::OS::Threading::MutexCreate, or null (no locking)
//   16 reserved (24 bytes)
//   40 items   (8 bytes)  the first of `count` TreeContainers, one after another (80 bytes each)
#ifndef VORN_STATISTICS_LIST_H_
#define VORN_STATISTICS_LIST_H_

#include <cstddef>
#include <cstdint>

#include "vorn/tree_container.h"

namespace VORN {

struct StatisticsList {
  int32_t count;
  uint32_t padding;
  void* mutex;
  uint8_t reserved[24];
  Pellox::Utils::TreeContainer* items;
};

static_assert(offsetof(StatisticsList, count) == 0);
static_assert(offsetof(StatisticsList, mutex) == 8);
static_assert(offsetof(StatisticsList, items) == 40);
static_assert(sizeof(StatisticsList) == 48);

}  // namespace VORN

#endif  // VORN_STATISTICS_LIST_H_
