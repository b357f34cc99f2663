/*
 * Builds the text in table order, skipping clear flags, and puts a comma only before a part that
 * follows another one.
 */
#include "tools/dbtools/domain_flags.h"

#include <cstdio>

namespace urlskip::dbtools {

std::string describeDomainFlags(uint32_t value) {
  std::string out;
  for (const DomainFlagInfo& flag : kDomainFlags) {
    if ((value & flag.mask) == 0) continue;
    if (!out.empty()) out += ',';
    out += flag.name;
  }
  if ((value & kIgnoredValueMask) != 0) {
    // "0x", eight digits and the terminator need 11 bytes.
    char high[16];
    std::snprintf(high, sizeof high, "0x%08X", value & kIgnoredValueMask);
    if (!out.empty()) out += ',';
    out += high;
  }
  return out.empty() ? "-" : out;
}

}  // namespace urlskip::dbtools
