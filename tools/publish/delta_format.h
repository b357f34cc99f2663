// The byte layout of a database delta file, the one home of that layout.
//
// A delta turns one database file (the base) into another (the target), byte for byte. The
// target's domain section is rebuilt from the base's entries and the delta's changes, then
// compressed again by zlib at the level the delta names (the publisher checked that this level
// reproduces the target's bytes); its combination section is either the base's, unchanged, or
// carried whole in the delta.
//
//   offset size field
//   0      4    magic "USDL"
//   4      4    format version, 1
//   8      32   SHA-256 of the base file
//   40     32   SHA-256 of the target file
//   72     8    target file size
//   80     4    base entry count
//   84     4    target entry count
//   88     1    encoding of the target's domain section: 0..9 the zlib level, 10 stored blocks
//   89     1    flags: bit 0, the combination section is carried in the body
//   90     4    body size, uncompressed
//   94     -    the body, one zlib stream
//
// Body (integers little-endian; "varint" is LEB128, at most 10 bytes):
//   varint R, then R varints: base indexes of removed entries, each as the gap from the one
//     before (the first from -1, minus one), ascending
//   varint C, then C times: varint gap (as above) of a base index, 4-byte new value
//   varint A, then A times: 8-byte key, 4-byte value, keys ascending
//   when flag bit 0: varint L, then L bytes, the target's combination section header and
//     payload as stored
// All integers in the fixed part are little-endian.
#ifndef URLSKIP_TOOLS_PUBLISH_DELTA_FORMAT_H_
#define URLSKIP_TOOLS_PUBLISH_DELTA_FORMAT_H_

#include <cstddef>
#include <cstdint>

namespace urlskip::publish::deltaformat {

inline constexpr uint32_t kMagic = 0x4C445355;  // "USDL"
inline constexpr uint32_t kVersion = 1;
inline constexpr size_t kHeaderSize = 94;
inline constexpr uint8_t kStoredBlocks = 10;
inline constexpr uint8_t kCarriesCombinations = 1;

inline constexpr size_t kBaseDigestOffset = 8;
inline constexpr size_t kTargetDigestOffset = 40;
inline constexpr size_t kTargetSizeOffset = 72;
inline constexpr size_t kBaseEntriesOffset = 80;
inline constexpr size_t kTargetEntriesOffset = 84;
inline constexpr size_t kEncodingOffset = 88;
inline constexpr size_t kFlagsOffset = 89;
inline constexpr size_t kBodySizeOffset = 90;

}  // namespace urlskip::publish::deltaformat

#endif  // URLSKIP_TOOLS_PUBLISH_DELTA_FORMAT_H_
