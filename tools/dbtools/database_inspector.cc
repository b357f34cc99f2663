#include "tools/dbtools/database_inspector.h"

#include "src/db/format.h"

namespace urlskip::dbtools {

FileInspection inspectDatabaseFile(std::string_view bytes) {
  using dbformat::loadLe16;
  using dbformat::loadLe32;
  FileInspection info;
  info.fileSize = bytes.size();
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const uint64_t size = bytes.size();
  uint64_t offset = 0;

  if (size < 16) return info;
  info.hasFileHeader = true;
  info.fileMagic = loadLe32(data);
  info.fileVersion = loadLe16(data + 4);
  info.unpackType = loadLe16(data + 6);
  info.dbMagic = loadLe32(data + 8);
  info.collectionMagic = loadLe32(data + 12);
  offset = 16;

  if (size < offset + 12) return info;
  info.hasDomainHeader = true;
  info.domainCompressedSize = loadLe32(data + offset);
  info.domainUncompressedSize = loadLe32(data + offset + 4);
  info.domainStoredCrc = loadLe32(data + offset + 8);
  offset += 12;
  if (size < offset + info.domainCompressedSize) return info;
  info.hasDomainPayload = true;
  info.domainComputedCrc =
      dbformat::sectionChecksum(data + offset, info.domainCompressedSize,
                                info.domainCompressedSize, info.domainUncompressedSize);
  offset += info.domainCompressedSize;

  if (size < offset + 17) return info;
  info.hasCombinationHeader = true;
  info.combinationBytes = loadLe32(data + offset);
  info.combinationCount = loadLe32(data + offset + 4);
  info.combinationIdSize = data[offset + 8];
  info.combinationCompressedSize = loadLe32(data + offset + 9);
  info.combinationStoredCrc = loadLe32(data + offset + 13);
  offset += 17;
  if (size < offset + info.combinationCompressedSize) return info;
  info.hasCombinationPayload = true;
  const uint64_t total =
      info.combinationBytes + uint64_t{info.combinationCount} * info.combinationIdSize;
  info.combinationComputedCrc = dbformat::sectionChecksum(
      data + offset, info.combinationCompressedSize, info.combinationCompressedSize,
      static_cast<uint32_t>(total));
  offset += info.combinationCompressedSize;
  info.trailingBytes = size - offset;
  return info;
}

}  // namespace urlskip::dbtools
