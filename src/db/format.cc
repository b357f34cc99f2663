/*
 * Computes a section's CRC-32 incrementally: construct, update() with the payload in order, then
 * finish() with the sizes; sectionChecksum() does all three in one call.
 */
#include "src/db/format.h"

#include <zlib.h>

#include "src/db/crc32.h"

namespace urlskip::dbformat {

SectionChecksum::SectionChecksum() {
  static constexpr uint8_t kPrefix[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  crc_ = crc32_z(0, kPrefix, sizeof kPrefix);
}

void SectionChecksum::update(const uint8_t* bytes, size_t size) {
  // An empty piece leaves the sum alone and its pointer unused.
  if (size != 0) crc_ = crc32Update(static_cast<uint32_t>(crc_), bytes, size);
}

// The running sum in crc_ is read but not changed; a size of 0x01020304 is summed as bytes 04 03
// 02 01.
uint32_t SectionChecksum::finish(uint32_t compressedSize, uint32_t uncompressedSize) const {
  const uint8_t sizes[8] = {
      static_cast<uint8_t>(compressedSize),         static_cast<uint8_t>(compressedSize >> 8),
      static_cast<uint8_t>(compressedSize >> 16),   static_cast<uint8_t>(compressedSize >> 24),
      static_cast<uint8_t>(uncompressedSize),       static_cast<uint8_t>(uncompressedSize >> 8),
      static_cast<uint8_t>(uncompressedSize >> 16), static_cast<uint8_t>(uncompressedSize >> 24),
  };
  return static_cast<uint32_t>(crc32_z(crc_, sizes, sizeof sizes));
}

uint32_t sectionChecksum(const uint8_t* payload, size_t payloadSize, uint32_t compressedSize,
                         uint32_t uncompressedSize) {
  SectionChecksum checksum;
  checksum.update(payload, payloadSize);
  return checksum.finish(compressedSize, uncompressedSize);
}

}  // namespace urlskip::dbformat
