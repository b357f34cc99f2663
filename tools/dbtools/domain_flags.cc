#include "tools/dbtools/domain_flags.h"

#include <cstdio>

namespace urlskip::dbtools {

uint32_t domainFlagByName(std::string_view name) {
  for (const DomainFlagName& flag : kDomainFlagNames) {
    if (name == flag.name) return flag.mask;
  }
  return 0;
}

std::string describeDomainFlags(uint32_t value) {
  std::string out;
  for (const DomainFlagName& flag : kDomainFlagNames) {
    if ((value & flag.mask) == 0) continue;
    if (!out.empty()) out += ',';
    out += flag.name;
  }
  if ((value & 0xFF000000u) != 0) {
    char high[16];
    std::snprintf(high, sizeof high, "0x%08X", value & 0xFF000000u);
    if (!out.empty()) out += ',';
    out += high;
  }
  return out.empty() ? "-" : out;
}

}  // namespace urlskip::dbtools
