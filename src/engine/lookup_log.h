// The lookup's log messages: one table of every record a check writes.
//
// All records have target t_urlskip and file text "src\lib" (kLookupTarget, kLookupFile); the
// line identifies the record for the host. The text is exactly what the host receives, followed,
// where noted, by a value in decimal. The lookup writes these records and `urlskip check
// --explain` names them, both from this table.
#ifndef URLSKIP_SRC_ENGINE_LOOKUP_LOG_H_
#define URLSKIP_SRC_ENGINE_LOOKUP_LOG_H_

#include "src/base/logger.h"

namespace urlskip::lookup_log {

// The descent ran out of labels at a value that does not hold; the value is applied.
inline constexpr LogMessage kNoSubdomain{162, "No subdomain present", LogLevel::Info};

// The applied value names a combination the database does not have: + the id minus one.
inline constexpr LogMessage kUnknownCombination{212, "Unknown combination id: ", LogLevel::Error};

// A combination's range could not be formed (at its start, at its end).
inline constexpr LogMessage kRangeStart{218, "Cannot get DomainCombinationsIDItem",
                                        LogLevel::Error};
inline constexpr LogMessage kRangeEnd{225, "Cannot get DomainCombinationsIDItem", LogLevel::Error};

// A combination's range runs past the end of the category table.
inline constexpr LogMessage kCategoryItem{236, "Cannot get DomainCategoryCombinationItem",
                                          LogLevel::Error};

// A category number above the highest known one, skipped: + the number.
inline constexpr LogMessage kUnknownCategory{
    242, "Unknown bitflag value for a domain category: ", LogLevel::Warn};

}  // namespace urlskip::lookup_log

#endif  // URLSKIP_SRC_ENGINE_LOOKUP_LOG_H_
