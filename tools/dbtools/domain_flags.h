// Readable names for the flag bits 16 to 23 of a domain value, as the tools print and accept
// them. Bits 0 to 15 of a value are its combination id; bits 24 to 31 carry no meaning.
#ifndef URLSKIP_TOOLS_DBTOOLS_DOMAIN_FLAGS_H_
#define URLSKIP_TOOLS_DBTOOLS_DOMAIN_FLAGS_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace urlskip::dbtools {

struct DomainFlagName {
  uint32_t mask;
  const char* name;
  const char* meaning;
};

// The eight flags in bit order (16 first).
inline constexpr DomainFlagName kDomainFlagNames[] = {
    {0x00010000, "mark", "copied to the check's flag byte"},
    {0x00020000, "descend-strict", "try the next longer name; when missing, answer kind 4"},
    {0x00040000, "category127", "also set category bit 127"},
    {0x00080000, "hold", "apply nothing when every value met holds"},
    {0x00100000, "no-descend", "never descend, whatever descend flags say"},
    {0x00200000, "kind4", "answer result kind 4 instead of 1"},
    {0x00400000, "keep-parent", "when the longer name is missing, apply this value"},
    {0x00800000, "descend", "try the next longer name; when missing, apply this value"},
};

inline constexpr uint32_t kCombinationIdMask = 0x0000FFFF;
inline constexpr uint32_t kFlagMask = 0x00FF0000;

// The mask of a flag name, or 0 when the name is unknown.
uint32_t domainFlagByName(std::string_view name);

// The names of the flags set in `value`, joined with commas ("-" when none); bits 24 to 31,
// when set, are appended as a hex number.
std::string describeDomainFlags(uint32_t value);

}  // namespace urlskip::dbtools

#endif  // URLSKIP_TOOLS_DBTOOLS_DOMAIN_FLAGS_H_
