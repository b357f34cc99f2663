/*
 * Walks the file front to back with one running offset: file header, domain section, combination
 * section, trailing bytes. Before each step it checks that the file still holds the bytes the step
 * reads, and returns what has been gathered so far if it does not. The "has" flags tell a field
 * that was read as zero from one that was never reached. Payloads are checksummed as stored and
 * never decompressed, and comparing stored with computed checksums is left to the caller.
 */
#include "tools/dbtools/database_inspector.h"

#include "src/db/format.h"

namespace urlskip::dbtools {

FileInspection inspectDatabaseFile(std::string_view bytes) {
  FileInspection info;
  info.fileSize = bytes.size();
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const uint64_t size = bytes.size();
  // Kept in 64 bits: adding a 32-bit size read from the file cannot wrap, so the bounds checks
  // below hold for any header value.
  uint64_t offset = 0;

  if (size < dbformat::kFileHeaderSize) return info;
  info.hasFileHeader = true;
  const dbformat::FileHeader file = dbformat::FileHeader::decode(data);
  info.fileMagic = file.fileMagic;
  info.fileVersion = file.version;
  info.unpackType = file.unpackType;
  info.dbMagic = file.dbMagic;
  info.collectionMagic = file.collectionMagic;
  offset = dbformat::kFileHeaderSize;

  if (size < offset + dbformat::kDomainSectionHeaderSize) return info;
  info.hasDomainHeader = true;
  const dbformat::DomainSectionHeader domain = dbformat::DomainSectionHeader::decode(data + offset);
  info.domainCompressedSize = domain.compressedSize;
  info.domainUncompressedSize = domain.uncompressedSize;
  info.domainStoredCrc = domain.crc;
  offset += dbformat::kDomainSectionHeaderSize;
  // The size comes from the file itself, so this test must precede the checksum, which reads that
  // many bytes from data + offset.
  if (size < offset + info.domainCompressedSize) return info;
  info.hasDomainPayload = true;
  info.domainComputedCrc =
      dbformat::sectionChecksum(data + offset, info.domainCompressedSize, info.domainCompressedSize,
                                info.domainUncompressedSize);
  offset += info.domainCompressedSize;

  if (size < offset + dbformat::kCombinationSectionHeaderSize) return info;
  info.hasCombinationHeader = true;
  const dbformat::CombinationSectionHeader combinations =
      dbformat::CombinationSectionHeader::decode(data + offset);
  info.combinationBytes = combinations.combinationBytes;
  info.combinationCount = combinations.combinationCount;
  info.combinationIdSize = combinations.idSize;
  info.combinationCompressedSize = combinations.compressedSize;
  info.combinationStoredCrc = combinations.crc;
  offset += dbformat::kCombinationSectionHeaderSize;
  if (size < offset + info.combinationCompressedSize) return info;
  info.hasCombinationPayload = true;
  info.combinationComputedCrc =
      dbformat::sectionChecksum(data + offset, info.combinationCompressedSize,
                                info.combinationCompressedSize, combinations.checksummedSize());
  offset += info.combinationCompressedSize;
  info.trailingBytes = size - offset;
  return info;
}

}  // namespace urlskip::dbtools
