// The domain value: the 32-bit value a DomainEntry carries, and the one definition of its bits.
//
// Bits 0-15 are the combination id (1-based; 0 means no combination), bits 16-23 are the flags
// below, bits 24-31 carry no meaning and are ignored by the lookup. The resolution reads the
// flags, the database builder parses their names and the tools print them, all from this table.
#ifndef URLSKIP_SRC_DB_DOMAIN_VALUE_H_
#define URLSKIP_SRC_DB_DOMAIN_VALUE_H_

#include <cstdint>
#include <string_view>

namespace urlskip {

inline constexpr uint32_t kCombinationIdMask = 0x0000FFFF;
inline constexpr uint32_t kFlagMask = 0x00FF0000;
inline constexpr uint32_t kIgnoredValueMask = 0xFF000000;

// Category numbers above this one are unknown: a record that names one is assembled with a
// warning and without that category.
inline constexpr uint8_t kHighestKnownCategory = 90;

inline constexpr uint32_t kMarkFlag = 0x00010000;           // copied to valueFlag16 when applied
inline constexpr uint32_t kDescendStrictFlag = 0x00020000;  // descend; missing name: kind 4
inline constexpr uint32_t kCategory127Flag = 0x00040000;    // also set category bit 127
inline constexpr uint32_t kHoldFlag = 0x00080000;           // apply nothing if every value holds
inline constexpr uint32_t kNoDescendFlag = 0x00100000;      // never descend from this value
inline constexpr uint32_t kKind4Flag = 0x00200000;          // answer kind 4 instead of 1
inline constexpr uint32_t kKeepParentFlag = 0x00400000;     // missing longer name: apply this
inline constexpr uint32_t kDescendFlag = 0x00800000;        // descend; missing name: apply this

struct DomainFlagInfo {
  uint32_t mask;
  std::string_view name;     // as the tools print and accept it
  std::string_view meaning;  // one line for help texts and explanations
};

// The eight flags in bit order (16 first).
inline constexpr DomainFlagInfo kDomainFlags[] = {
    {kMarkFlag, "mark", "copied to the check's flag byte"},
    {kDescendStrictFlag, "descend-strict", "try the next longer name; when missing, answer kind 4"},
    {kCategory127Flag, "category127", "also set category bit 127"},
    {kHoldFlag, "hold", "apply nothing when every value met holds"},
    {kNoDescendFlag, "no-descend", "never descend, whatever descend flags say"},
    {kKind4Flag, "kind4", "answer result kind 4 instead of 1"},
    {kKeepParentFlag, "keep-parent", "when the longer name is missing, apply this value"},
    {kDescendFlag, "descend", "try the next longer name; when missing, apply this value"},
};

// The mask of a flag name, or 0 when the name is unknown.
constexpr uint32_t domainFlagByName(std::string_view name) {
  for (const DomainFlagInfo& flag : kDomainFlags) {
    if (name == flag.name) return flag.mask;
  }
  return 0;
}

constexpr uint32_t combinationIdOf(uint32_t value) { return value & kCombinationIdMask; }

}  // namespace urlskip

#endif  // URLSKIP_SRC_DB_DOMAIN_VALUE_H_
