// The tracked domain: checks whose registrable domain begins with this name are counted, and the
// count is exported to the host under the statistics key.
#ifndef URLSKIP_SRC_ENGINE_TRACKED_DOMAIN_H_
#define URLSKIP_SRC_ENGINE_TRACKED_DOMAIN_H_

#include <string_view>

namespace urlskip {

inline constexpr std::string_view kTrackedDomain = "google.com";
inline constexpr const char* kStatisticsKey = "google.com_count";

}  // namespace urlskip

#endif  // URLSKIP_SRC_ENGINE_TRACKED_DOMAIN_H_
