// Writing category database files: the byte layout, zlib compression and section checksums.
//
// encodeDatabaseFile writes a consistent file for a RawDatabase. For deliberately broken files
// (tests, fuzz seeds) build a FileLayout, change any field, and serialize it: every field is
// written as given, so sizes and checksums may disagree with the payloads.
#ifndef URLSKIP_TOOLS_DBTOOLS_DATABASE_ENCODER_H_
#define URLSKIP_TOOLS_DBTOOLS_DATABASE_ENCODER_H_

#include <cstdint>
#include <span>
#include <vector>

#include "tools/dbtools/raw_database.h"

namespace urlskip::dbtools {

struct EncodeOptions {
  int level = 9;        // zlib level 0..9
  bool stored = false;  // stored (uncompressed) deflate blocks only
};

// A zlib stream (RFC 1950) of `data`: stored blocks when options.stored, else zlib's deflate.
std::vector<uint8_t> zlibCompress(const std::vector<uint8_t>& data, const EncodeOptions& options);

// The decompressed domain section: reserved 0, entry count, key type 3, value type 2, entries.
std::vector<uint8_t> domainSectionBytes(const std::vector<DomainEntry>& entries);
// The decompressed combination section: the category bytes, then each offset in `idSize`
// little-endian bytes (any size up to 8, so that files with rejected sizes can be written).
std::vector<uint8_t> combinationSectionBytes(const std::vector<uint8_t>& categoryCombinations,
                                             const std::vector<uint32_t>& combinationOffsets,
                                             uint8_t idSize);

// Every field of a file, in file order.
struct FileLayout {
  uint32_t fileMagic = 0x4C4C4550;  // "PELL"
  uint16_t fileVersion = 2;
  uint16_t unpackType = 1;
  uint32_t dbMagic = 0x5850414D;          // "MAPX"
  uint32_t collectionMagic = 0x4D535250;  // "PRSM"
  uint32_t domainCompressedSize = 0;
  uint32_t domainUncompressedSize = 0;
  uint32_t domainCrc = 0;
  std::vector<uint8_t> domainPayload;
  uint32_t combinationBytes = 0;
  uint32_t combinationCount = 0;
  uint8_t combinationIdSize = 2;
  uint32_t combinationCompressedSize = 0;
  uint32_t combinationCrc = 0;
  std::vector<uint8_t> combinationPayload;
  std::vector<uint8_t> trailing;  // bytes after the combination payload
};

// A consistent layout for `db`.
FileLayout layoutDatabaseFile(const RawDatabase& db, const EncodeOptions& options = {});
// Sets both compressed sizes from the payloads, then both checksums from payloads and sizes.
void refreshSizesAndChecksums(FileLayout& layout);
// Sets both checksums from the payloads and the sizes as they stand.
void refreshChecksums(FileLayout& layout);
std::vector<uint8_t> serializeLayout(const FileLayout& layout);

std::vector<uint8_t> encodeDatabaseFile(const RawDatabase& db, const EncodeOptions& options = {});

// The same file as encodeDatabaseFile, as four pieces to write one after another, with the
// domain section compressed straight from the entries: no uncompressed copy of the domain table
// and no joined copy of the file are held, so large tables cost about twice their size.
struct EncodedFile {
  std::vector<uint8_t> head;  // file header and domain section header
  std::vector<uint8_t> domainPayload;
  std::vector<uint8_t> combinationHeader;
  std::vector<uint8_t> combinationPayload;
  std::vector<std::span<const uint8_t>> pieces() const;
  size_t size() const;
};
EncodedFile encodeDatabasePieces(const RawDatabase& db, const EncodeOptions& options = {});

}  // namespace urlskip::dbtools

#endif  // URLSKIP_TOOLS_DBTOOLS_DATABASE_ENCODER_H_
