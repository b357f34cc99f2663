// A lenient reader of a database file's headers, for `urlskip db info`: it reports every field
// it can reach and whether the stored checksums match, and stops quietly where the file ends.
// It never decides whether the module would accept the file; the core parser does that.
#ifndef URLSKIP_TOOLS_DBTOOLS_DATABASE_INSPECTOR_H_
#define URLSKIP_TOOLS_DBTOOLS_DATABASE_INSPECTOR_H_

#include <cstdint>
#include <string_view>

namespace urlskip::dbtools {

struct FileInspection {
  uint64_t fileSize = 0;
  bool hasFileHeader = false;
  uint32_t fileMagic = 0;
  uint16_t fileVersion = 0;
  uint16_t unpackType = 0;
  uint32_t dbMagic = 0;
  uint32_t collectionMagic = 0;

  bool hasDomainHeader = false;
  uint32_t domainCompressedSize = 0;
  uint32_t domainUncompressedSize = 0;
  uint32_t domainStoredCrc = 0;
  bool hasDomainPayload = false;
  uint32_t domainComputedCrc = 0;

  bool hasCombinationHeader = false;
  uint32_t combinationBytes = 0;
  uint32_t combinationCount = 0;
  uint8_t combinationIdSize = 0;
  uint32_t combinationCompressedSize = 0;
  uint32_t combinationStoredCrc = 0;
  bool hasCombinationPayload = false;
  uint32_t combinationComputedCrc = 0;
  uint64_t trailingBytes = 0;
};

FileInspection inspectDatabaseFile(std::string_view bytes);

}  // namespace urlskip::dbtools

#endif  // URLSKIP_TOOLS_DBTOOLS_DATABASE_INSPECTOR_H_
