// The tools' text form of a domain value's flags; the bits and names are defined once in
// src/db/domain_value.h.
#ifndef URLSKIP_TOOLS_DBTOOLS_DOMAIN_FLAGS_H_
#define URLSKIP_TOOLS_DBTOOLS_DOMAIN_FLAGS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "src/db/domain_value.h"

namespace urlskip::dbtools {

// The names of the flags set in `value`, joined with commas ("-" when none); bits 24 to 31,
// when set, are appended as a hex number.
std::string describeDomainFlags(uint32_t value);

}  // namespace urlskip::dbtools

#endif  // URLSKIP_TOOLS_DBTOOLS_DOMAIN_FLAGS_H_
