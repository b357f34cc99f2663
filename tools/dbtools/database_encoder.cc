#include "tools/dbtools/database_encoder.h"

#include <zlib.h>

#include <stdexcept>

#include "src/db/format.h"

namespace urlskip::dbtools {
namespace {

void putLe(std::vector<uint8_t>& out, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A zlib stream of stored blocks, as zlib itself writes them at level 0: header 78 01, blocks
// of at most 65535 bytes (the last one marked final), the Adler-32 big-endian.
std::vector<uint8_t> storedZlib(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out = {0x78, 0x01};
  size_t offset = 0;
  do {
    const size_t length = data.size() - offset < 65535 ? data.size() - offset : 65535;
    const bool last = offset + length == data.size();
    out.push_back(last ? 1 : 0);
    putLe(out, length, 2);
    putLe(out, ~length & 0xFFFF, 2);
    out.insert(out.end(), data.begin() + static_cast<ptrdiff_t>(offset),
               data.begin() + static_cast<ptrdiff_t>(offset + length));
    offset += length;
  } while (offset < data.size());
  const uLong adler = adler32_z(adler32(0, nullptr, 0), data.data(), data.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(adler >> shift));
  return out;
}

uint32_t checkedSize(size_t size) {
  if (size > UINT32_MAX) throw std::length_error("database section larger than 4 GiB");
  return static_cast<uint32_t>(size);
}

}  // namespace

std::vector<uint8_t> zlibCompress(const std::vector<uint8_t>& data, const EncodeOptions& options) {
  if (options.stored) return storedZlib(data);
  uLongf size = compressBound(data.size());
  std::vector<uint8_t> out(size);
  const int level = options.level < 0 ? 0 : (options.level > 9 ? 9 : options.level);
  if (compress2(out.data(), &size, data.data(), data.size(), level) != Z_OK) {
    throw std::runtime_error("zlib compression failed");
  }
  out.resize(size);
  return out;
}

std::vector<uint8_t> domainSectionBytes(const std::vector<DomainEntry>& entries) {
  std::vector<uint8_t> out;
  out.reserve(dbformat::kDomainTableHeaderSize + dbformat::kStoredEntrySize * entries.size());
  putLe(out, 0, 4);
  putLe(out, checkedSize(entries.size()), 4);
  out.push_back(dbformat::kKeyType);
  out.push_back(dbformat::kValueType);
  for (const DomainEntry& entry : entries) {
    putLe(out, entry.key, 8);
    putLe(out, entry.value, 4);
  }
  return out;
}

std::vector<uint8_t> combinationSectionBytes(const std::vector<uint8_t>& categoryCombinations,
                                             const std::vector<uint32_t>& combinationOffsets,
                                             uint8_t idSize) {
  std::vector<uint8_t> out(categoryCombinations);
  const size_t width = idSize > 8 ? 8 : idSize;
  for (uint32_t offset : combinationOffsets) putLe(out, offset, width);
  return out;
}

FileLayout layoutDatabaseFile(const RawDatabase& db, const EncodeOptions& options) {
  FileLayout layout;
  const std::vector<uint8_t> domains = domainSectionBytes(db.entries);
  layout.domainUncompressedSize = checkedSize(domains.size());
  layout.domainPayload = zlibCompress(domains, options);
  layout.combinationBytes = checkedSize(db.categoryCombinations.size());
  layout.combinationCount = checkedSize(db.combinationOffsets.size());
  layout.combinationIdSize = db.combinationIdSize;
  layout.combinationPayload = zlibCompress(
      combinationSectionBytes(db.categoryCombinations, db.combinationOffsets,
                              db.combinationIdSize),
      options);
  refreshSizesAndChecksums(layout);
  return layout;
}

void refreshSizesAndChecksums(FileLayout& layout) {
  layout.domainCompressedSize = checkedSize(layout.domainPayload.size());
  layout.combinationCompressedSize = checkedSize(layout.combinationPayload.size());
  refreshChecksums(layout);
}

void refreshChecksums(FileLayout& layout) {
  layout.domainCrc = dbformat::sectionChecksum(
      layout.domainPayload.data(), layout.domainPayload.size(), layout.domainCompressedSize,
      layout.domainUncompressedSize);
  const uint64_t total = layout.combinationBytes +
                         uint64_t{layout.combinationCount} * layout.combinationIdSize;
  layout.combinationCrc = dbformat::sectionChecksum(
      layout.combinationPayload.data(), layout.combinationPayload.size(),
      layout.combinationCompressedSize, static_cast<uint32_t>(total));
}

std::vector<uint8_t> serializeLayout(const FileLayout& layout) {
  std::vector<uint8_t> out;
  out.reserve(45 + layout.domainPayload.size() + layout.combinationPayload.size() +
              layout.trailing.size());
  putLe(out, layout.fileMagic, 4);
  putLe(out, layout.fileVersion, 2);
  putLe(out, layout.unpackType, 2);
  putLe(out, layout.dbMagic, 4);
  putLe(out, layout.collectionMagic, 4);
  putLe(out, layout.domainCompressedSize, 4);
  putLe(out, layout.domainUncompressedSize, 4);
  putLe(out, layout.domainCrc, 4);
  out.insert(out.end(), layout.domainPayload.begin(), layout.domainPayload.end());
  putLe(out, layout.combinationBytes, 4);
  putLe(out, layout.combinationCount, 4);
  out.push_back(layout.combinationIdSize);
  putLe(out, layout.combinationCompressedSize, 4);
  putLe(out, layout.combinationCrc, 4);
  out.insert(out.end(), layout.combinationPayload.begin(), layout.combinationPayload.end());
  out.insert(out.end(), layout.trailing.begin(), layout.trailing.end());
  return out;
}

std::vector<uint8_t> encodeDatabaseFile(const RawDatabase& db, const EncodeOptions& options) {
  return serializeLayout(layoutDatabaseFile(db, options));
}

}  // namespace urlskip::dbtools
