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
//
// This header is the one home of that layout: the parser, the encoder of `urlskip db build` and
// the inspector of `urlskip db info` read and write the fixed-size parts through the structs
// below, and the parser's allocation guard uses the limits declared here.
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
inline constexpr size_t kFixedSize =
    kFileHeaderSize + kDomainSectionHeaderSize + kCombinationSectionHeaderSize;

// Field offsets inside the domain table header and a stored entry (inflated payload).
inline constexpr size_t kTableCountOffset = 4;
inline constexpr size_t kTableKeyTypeOffset = 8;
inline constexpr size_t kTableValueTypeOffset = 9;
inline constexpr size_t kEntryKeyOffset = 0;
inline constexpr size_t kEntryValueOffset = 8;

// The combination section header is read in two steps: after a bad id size W the parser reads
// no further. First A, B and W, then C2 and the CRC.
inline constexpr size_t kCombinationCountsSize = 9;
inline constexpr size_t kCombinationTailSize = 8;
static_assert(kCombinationCountsSize + kCombinationTailSize == kCombinationSectionHeaderSize);

// Allocation guard: no decompressed size beyond kMaxInflateRatio times its compressed size is
// ever allocated (no deflate stream can produce it), and tables are allocated whole up front only
// within kEagerAllocationRatio of their payload; larger ones grow as inflated bytes arrive. The
// parser (src/db/parser.cc) gives the reasoning.
inline constexpr uint64_t kMaxInflateRatio = 1032;
inline constexpr uint64_t kEagerAllocationRatio = 64;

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

inline uint16_t loadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t loadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t loadLe64(const uint8_t* p) {
  return static_cast<uint64_t>(loadLe32(p)) | static_cast<uint64_t>(loadLe32(p + 4)) << 32;
}

inline void storeLe16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}
inline void storeLe32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

struct FileHeader {
  uint32_t fileMagic = kFileMagic;
  uint16_t version = kFileVersion;
  uint16_t unpackType = kUnpackType;
  uint32_t dbMagic = kDbMagic;
  uint32_t collectionMagic = kCollectionMagic;

  static FileHeader decode(const uint8_t* p) {
    return {loadLe32(p), loadLe16(p + 4), loadLe16(p + 6), loadLe32(p + 8), loadLe32(p + 12)};
  }
  void encode(uint8_t* p) const {
    storeLe32(p, fileMagic);
    storeLe16(p + 4, version);
    storeLe16(p + 6, unpackType);
    storeLe32(p + 8, dbMagic);
    storeLe32(p + 12, collectionMagic);
  }
};

struct DomainSectionHeader {
  uint32_t compressedSize = 0;    // C1
  uint32_t uncompressedSize = 0;  // U1
  uint32_t crc = 0;

  static DomainSectionHeader decode(const uint8_t* p) {
    return {loadLe32(p), loadLe32(p + 4), loadLe32(p + 8)};
  }
  void encode(uint8_t* p) const {
    storeLe32(p, compressedSize);
    storeLe32(p + 4, uncompressedSize);
    storeLe32(p + 8, crc);
  }
};

struct CombinationSectionHeader {
  uint32_t combinationBytes = 0;  // A
  uint32_t combinationCount = 0;  // B
  uint8_t idSize = 0;             // W
  uint32_t compressedSize = 0;    // C2
  uint32_t crc = 0;

  // The first kCombinationCountsSize bytes: A, B and W.
  void decodeCounts(const uint8_t* p) {
    combinationBytes = loadLe32(p);
    combinationCount = loadLe32(p + 4);
    idSize = p[8];
  }
  // The last kCombinationTailSize bytes: C2 and the CRC.
  void decodeTail(const uint8_t* p) {
    compressedSize = loadLe32(p);
    crc = loadLe32(p + 4);
  }
  static CombinationSectionHeader decode(const uint8_t* p) {
    CombinationSectionHeader header;
    header.decodeCounts(p);
    header.decodeTail(p + kCombinationCountsSize);
    return header;
  }
  void encode(uint8_t* p) const {
    storeLe32(p, combinationBytes);
    storeLe32(p + 4, combinationCount);
    p[8] = idSize;
    storeLe32(p + 9, compressedSize);
    storeLe32(p + 13, crc);
  }
  // The uncompressed size the checksum covers: the low 32 bits of A + B x W.
  uint32_t checksummedSize() const {
    return static_cast<uint32_t>(combinationBytes + uint64_t{combinationCount} * idSize);
  }
};

}  // namespace urlskip::dbformat

#endif  // URLSKIP_SRC_DB_FORMAT_H_
