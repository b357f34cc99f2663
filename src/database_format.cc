/*
 * Computes a section's CRC-32 over four 0xFF bytes, the payload, and both sizes in little-endian
 * order whatever the host's byte order.
 */
#include "src/database_format.h"

#include <zlib.h>

namespace urlskip::dbformat {

uint32_t sectionChecksum(const uint8_t* payload, size_t payloadSize, uint32_t compressedSize,
                         uint32_t uncompressedSize) {
  static constexpr uint8_t kPrefix[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  const uint8_t sizes[8] = {
      static_cast<uint8_t>(compressedSize),         static_cast<uint8_t>(compressedSize >> 8),
      static_cast<uint8_t>(compressedSize >> 16),   static_cast<uint8_t>(compressedSize >> 24),
      static_cast<uint8_t>(uncompressedSize),       static_cast<uint8_t>(uncompressedSize >> 8),
      static_cast<uint8_t>(uncompressedSize >> 16), static_cast<uint8_t>(uncompressedSize >> 24),
  };
  uLong crc = crc32_z(0, kPrefix, sizeof kPrefix);
  // Given a null buffer, crc32_z returns its initial value, which would discard the prefix already
  // summed, so an empty payload is skipped.
  if (payloadSize != 0) crc = crc32_z(crc, payload, payloadSize);
  crc = crc32_z(crc, sizes, sizeof sizes);
  return static_cast<uint32_t>(crc);
}

}  // namespace urlskip::dbformat
