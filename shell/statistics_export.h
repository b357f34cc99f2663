// The statistics operations of the module object.
//
// exportStatistics takes the engine's tracked-domain count (resetting it) and stores it under
// the statistics key; a count taken but rejected by the container is lost.
// mergeStatistics sums the values under the statistics key over a host StatisticsList and
// stores the sum. It locks the list's mutex (when it has one) only while one item is copied,
// re-reads the count under the lock, and counts an item that has meanwhile left the list as 0
// (with a release record carrying the index and the count).
#ifndef URLSKIP_SHELL_STATISTICS_EXPORT_H_
#define URLSKIP_SHELL_STATISTICS_EXPORT_H_

#include "src/engine/lookup_engine.h"
#include "vorn/statistics_list.h"
#include "vorn/tree_container.h"

namespace VORN::UrlSkip {

bool exportStatistics(LookupEngine* engine, Pellox::Utils::TreeContainer* container);
bool mergeStatistics(VORN::StatisticsList* list, Pellox::Utils::TreeContainer* container);

}  // namespace VORN::UrlSkip

#endif  // URLSKIP_SHELL_STATISTICS_EXPORT_H_
