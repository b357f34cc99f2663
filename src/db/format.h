// The byte layout of the category database file, shared by the parser and the file tools.
//
// All integers are little-endian and unsigned. The file is:
//   FileHeader (16)            "PELL", version 2 (16-bit), unpack type 1 (16-bit), "MAPX", "PRSM"
//   DomainSectionHeader (12)   compressed size C1, uncompressed size U1, CRC-32
//   domain payload (C1)        zlib stream of: reserved (4), entry count N (4), key type 3 (1),
//                              value type 2 (1), then N x (key 8, value 4); U1 = 10 + 12 N
//   CombinationSectionHeader (17, packed)  bytes A (4), count B (4), id size W (1),
//                              compressed size C2 (4), CRC-32 (4)
//   combination payload (C2)   zlib stream of A category bytes, then B offsets of W bytes
// Bytes after the combination payload are never read.
#ifndef URLSKIP_SRC_DB_FORMAT_H_
#define URLSKIP_SRC_DB_FORMAT_H_

#include <cstddef>
#include <cstdint>

namespace urlskip::dbformat {

// The magics as the file stores them, read as little-endian 32-bit integers.
inline constexpr uint32_t kFileMagic = 0x4C4C4550;        // "PELL"
inline constexpr uint32_t kDbMagic = 0x5850414D;          // "MAPX"
inline constexpr uint32_t kCollectionMagic = 0x4D535250;  // "PRSM"
inline constexpr uint16_t kFileVersion = 2;
inline constexpr uint16_t kUnpackType = 1;
inline constexpr uint8_t kKeyType = 3;    // 64-bit keys
inline constexpr uint8_t kValueType = 2;  // 32-bit values

inline constexpr size_t kFileHeaderSize = 16;
inline constexpr size_t kDomainSectionHeaderSize = 12;
inline constexpr size_t kCombinationSectionHeaderSize = 17;
inline constexpr size_t kDomainTableHeaderSize = 10;  // reserved, count, key type, value type
inline constexpr size_t kStoredEntrySize = 12;        // key 8, value 4

// The checksum stored for a section: CRC-32 (as zlib computes it) over FF FF FF FF, the
// compressed payload, the compressed size and the uncompressed size (both 4 bytes,
// little-endian). For the combination section the uncompressed size is the low 32 bits of
// A + B x W.
uint32_t sectionChecksum(const uint8_t* payload, size_t payloadSize, uint32_t compressedSize,
                         uint32_t uncompressedSize);

// The same checksum fed piece by piece, so a payload can be summed while it is read (its bytes
// still in cache). update() takes the payload's bytes in order; finish() adds the two sizes.
class SectionChecksum {
 public:
  SectionChecksum();
  void update(const uint8_t* bytes, size_t size);
  uint32_t finish(uint32_t compressedSize, uint32_t uncompressedSize) const;

 private:
  unsigned long crc_;  // zlib's uLong
};

inline uint16_t loadLe16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t loadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t loadLe64(const uint8_t* p) {
  return static_cast<uint64_t>(loadLe32(p)) | static_cast<uint64_t>(loadLe32(p + 4)) << 32;
}

}  // namespace urlskip::dbformat

#endif  // URLSKIP_SRC_DB_FORMAT_H_
