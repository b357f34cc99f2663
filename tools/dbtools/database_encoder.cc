/*
 * Turns a RawDatabase into the bytes of a database file: the domain and combination sections are
 * serialised little-endian, compressed as separate zlib streams and put behind headers holding
 * sizes and a checksum. One path gathers every field in a FileLayout, which a caller may alter
 * before serializeLayout joins it into one buffer. The other, encodeDatabasePieces, can compress
 * the domain section in chunks and hands the parts over unjoined. On both, payloads come first,
 * then compressed sizes, then checksums, since each step reads the one before.
 */
#include "tools/dbtools/database_encoder.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

#include "src/db/format.h"

namespace urlskip::dbtools {
namespace {

// Writes the lowest byte first whatever the host's byte order: 0x1234 in 2 bytes gives 34 12.
// Higher bytes are dropped without notice, and bytes must not exceed 8, or the shift would reach
// the width of the value.
void putLe(std::vector<uint8_t>& out, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A zlib stream of stored blocks, as zlib itself writes them at level 0: header 78 01, blocks
// of at most 65535 bytes (the last one marked final), the Adler-32 big-endian.
std::vector<uint8_t> storedZlib(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out = {0x78, 0x01};
  size_t offset = 0;
  // The body runs once even for empty data, because a deflate stream needs a final block. 70000
  // bytes give a block of 65535 and a final one of 4465.
  do {
    const size_t length = data.size() - offset < 65535 ? data.size() - offset : 65535;
    const bool last = offset + length == data.size();
    out.push_back(last ? 1 : 0);
    putLe(out, length, 2);
    // The format follows each stored length with its one's complement, which a decoder checks.
    putLe(out, ~length & 0xFFFF, 2);
    out.insert(out.end(), data.begin() + static_cast<ptrdiff_t>(offset),
               data.begin() + static_cast<ptrdiff_t>(offset + length));
    offset += length;
  } while (offset < data.size());
  const uLong adler = adler32_z(adler32(0, nullptr, 0), data.data(), data.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(adler >> shift));
  return out;
}

// Section sizes and counts are kept as 32-bit numbers; this throws where a plain cast would wrap.
// UINT32_MAX itself still passes.
uint32_t checkedSize(size_t size) {
  if (size > UINT32_MAX) throw std::length_error("database section larger than 4 GiB");
  return static_cast<uint32_t>(size);
}

}  // namespace

std::vector<uint8_t> zlibCompress(const std::vector<uint8_t>& data, const EncodeOptions& options) {
  if (options.stored) return storedZlib(data);
  // compressBound is the worst case for one compress2 call, so the buffer suffices; compress2 then
  // replaces size with the length really written.
  uLongf size = compressBound(data.size());
  std::vector<uint8_t> out(size);
  // Levels are clamped, so -1 means 0 here and not zlib's own default level.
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
  putLe(out, 0, dbformat::kTableCountOffset);  // reserved
  // The count fills the gap up to the key type field. compressDomainSection overwrites these same
  // bytes in place, so the two must change together.
  putLe(out, checkedSize(entries.size()),
        dbformat::kTableKeyTypeOffset - dbformat::kTableCountOffset);
  out.push_back(dbformat::kKeyType);
  out.push_back(dbformat::kValueType);
  for (const DomainEntry& entry : entries) {
    putLe(out, entry.key, 8);
    putLe(out, entry.value, 4);
  }
  return out;
}

// The offset table follows the categories directly, each offset idSize bytes wide. Every offset
// must fit that width, since putLe keeps only the low bytes.
std::vector<uint8_t> combinationSectionBytes(const std::vector<uint8_t>& categoryCombinations,
                                             const std::vector<uint32_t>& combinationOffsets,
                                             uint8_t idSize) {
  std::vector<uint8_t> out(categoryCombinations);
  // Capped at 8 to stay within what putLe can shift.
  const size_t width = idSize > 8 ? 8 : idSize;
  for (uint32_t offset : combinationOffsets) putLe(out, offset, width);
  return out;
}

namespace {

// The combination section's sizes and compressed payload.
void layOutCombinations(const RawDatabase& db, const EncodeOptions& options, FileLayout& layout) {
  // Counts the categories alone, without the offset table that shares the payload.
  layout.combinationBytes = checkedSize(db.categoryCombinations.size());
  layout.combinationCount = checkedSize(db.combinationOffsets.size());
  layout.combinationIdSize = db.combinationIdSize;
  layout.combinationPayload = zlibCompress(
      combinationSectionBytes(db.categoryCombinations, db.combinationOffsets, db.combinationIdSize),
      options);
}

}  // namespace

FileLayout layoutDatabaseFile(const RawDatabase& db, const EncodeOptions& options) {
  FileLayout layout;
  const std::vector<uint8_t> domains = domainSectionBytes(db.entries);
  layout.domainUncompressedSize = checkedSize(domains.size());
  layout.domainPayload = zlibCompress(domains, options);
  layOutCombinations(db, options, layout);
  refreshSizesAndChecksums(layout);
  return layout;
}

// For use after a payload changes: sizes go first because the checksums take them as input.
void refreshSizesAndChecksums(FileLayout& layout) {
  layout.domainCompressedSize = checkedSize(layout.domainPayload.size());
  layout.combinationCompressedSize = checkedSize(layout.combinationPayload.size());
  refreshChecksums(layout);
}

// Uses the size fields as they stand, so a size set by hand stays and is what the checksum is
// computed with.
void refreshChecksums(FileLayout& layout) {
  layout.domainCrc =
      dbformat::sectionChecksum(layout.domainPayload.data(), layout.domainPayload.size(),
                                layout.domainCompressedSize, layout.domainUncompressedSize);
  // The zeros fill the compressed size, which is passed separately below, and the checksum being
  // computed.
  const dbformat::CombinationSectionHeader counts{layout.combinationBytes, layout.combinationCount,
                                                  layout.combinationIdSize, 0, 0};
  layout.combinationCrc =
      dbformat::sectionChecksum(layout.combinationPayload.data(), layout.combinationPayload.size(),
                                layout.combinationCompressedSize, counts.checksummedSize());
}

// Writes the header fields unchanged, recomputing nothing; after editing a payload, call
// refreshSizesAndChecksums first.
std::vector<uint8_t> serializeLayout(const FileLayout& layout) {
  const dbformat::FileHeader file{layout.fileMagic, layout.fileVersion, layout.unpackType,
                                  layout.dbMagic, layout.collectionMagic};
  const dbformat::DomainSectionHeader domain{layout.domainCompressedSize,
                                             layout.domainUncompressedSize, layout.domainCrc};
  const dbformat::CombinationSectionHeader combinations{
      layout.combinationBytes, layout.combinationCount, layout.combinationIdSize,
      layout.combinationCompressedSize, layout.combinationCrc};
  // p moves on without bounds checks, so kFixedSize has to equal the three header sizes added
  // together.
  std::vector<uint8_t> out(dbformat::kFixedSize + layout.domainPayload.size() +
                           layout.combinationPayload.size() + layout.trailing.size());
  uint8_t* p = out.data();
  file.encode(p);
  p += dbformat::kFileHeaderSize;
  domain.encode(p);
  p += dbformat::kDomainSectionHeaderSize;
  p = std::copy(layout.domainPayload.begin(), layout.domainPayload.end(), p);
  combinations.encode(p);
  p += dbformat::kCombinationSectionHeaderSize;
  p = std::copy(layout.combinationPayload.begin(), layout.combinationPayload.end(), p);
  std::copy(layout.trailing.begin(), layout.trailing.end(), p);
  return out;
}

std::vector<uint8_t> encodeDatabaseFile(const RawDatabase& db, const EncodeOptions& options) {
  return serializeLayout(layoutDatabaseFile(db, options));
}

namespace {

// zlib's deflate over the domain section, produced from the entries a chunk at a time. The
// stream equals compress2's: the same initialisation, and at levels 1 to 9 deflate's output does
// not depend on how its input is split when nothing is flushed.
std::vector<uint8_t> compressDomainSection(const std::vector<DomainEntry>& entries,
                                           const EncodeOptions& options) {
  const size_t total =
      dbformat::kDomainTableHeaderSize + dbformat::kStoredEntrySize * entries.size();
  z_stream stream{};
  const int level = options.level < 0 ? 0 : (options.level > 9 ? 9 : options.level);
  if (deflateInit(&stream, level) != Z_OK) throw std::runtime_error("zlib compression failed");
  std::vector<uint8_t> out(deflateBound(&stream, checkedSize(total)));
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(std::min<size_t>(out.size(), UINT32_MAX));
  // An empty section supplies the header with a count of 0; the real count is then patched in,
  // lowest byte first: 70000 entries give 70 11 01 00.
  std::vector<uint8_t> chunk = domainSectionBytes({});
  chunk[4] = static_cast<uint8_t>(entries.size());
  chunk[5] = static_cast<uint8_t>(entries.size() >> 8);
  chunk[6] = static_cast<uint8_t>(entries.size() >> 16);
  chunk[7] = static_cast<uint8_t>(entries.size() >> 24);
  constexpr size_t kEntriesPerChunk = 1 << 13;
  size_t next = 0;
  for (;;) {
    while (chunk.size() < kEntriesPerChunk * dbformat::kStoredEntrySize && next < entries.size()) {
      putLe(chunk, entries[next].key, 8);
      putLe(chunk, entries[next].value, 4);
      ++next;
    }
    // With no entries this is true in the first round, and the header alone finishes the stream.
    const bool last = next == entries.size();
    stream.next_in = chunk.data();
    stream.avail_in = static_cast<uInt>(chunk.size());
    const int result = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
    if (result == Z_STREAM_END) break;
    // The output buffer is sized for the whole stream, so input left over means failure; clearing
    // the chunk would lose those bytes.
    if (result != Z_OK || stream.avail_in != 0) {
      deflateEnd(&stream);
      throw std::runtime_error("zlib compression failed");
    }
    chunk.clear();
  }
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

}  // namespace

// The spans are in file order and borrow this object's buffers, so they are valid only while it
// lives unchanged.
std::vector<std::span<const uint8_t>> EncodedFile::pieces() const {
  return {head, domainPayload, combinationHeader, combinationPayload};
}

size_t EncodedFile::size() const {
  return head.size() + domainPayload.size() + combinationHeader.size() + combinationPayload.size();
}

EncodedFile encodeDatabasePieces(const RawDatabase& db, const EncodeOptions& options) {
  FileLayout layout;
  // Computed from the entry count, as the chunked path never holds the whole section; it must
  // equal the number of bytes fed to deflate.
  layout.domainUncompressedSize = checkedSize(dbformat::kDomainTableHeaderSize +
                                              dbformat::kStoredEntrySize * db.entries.size());
  // Level 0 writes stored blocks whose sizes follow the input's chunks: one shot keeps the bytes.
  layout.domainPayload = options.stored || options.level <= 0
                             ? zlibCompress(domainSectionBytes(db.entries), options)
                             : compressDomainSection(db.entries, options);
  layOutCombinations(db, options, layout);
  refreshSizesAndChecksums(layout);

  EncodedFile file;
  file.head.resize(dbformat::kFileHeaderSize + dbformat::kDomainSectionHeaderSize);
  dbformat::FileHeader{layout.fileMagic, layout.fileVersion, layout.unpackType, layout.dbMagic,
                       layout.collectionMagic}
      .encode(file.head.data());
  dbformat::DomainSectionHeader{layout.domainCompressedSize, layout.domainUncompressedSize,
                                layout.domainCrc}
      .encode(file.head.data() + dbformat::kFileHeaderSize);
  // Moved, not copied, and only after the headers have taken their sizes and checksums from the
  // layout.
  file.domainPayload = std::move(layout.domainPayload);
  file.combinationHeader.resize(dbformat::kCombinationSectionHeaderSize);
  dbformat::CombinationSectionHeader{layout.combinationBytes, layout.combinationCount,
                                     layout.combinationIdSize, layout.combinationCompressedSize,
                                     layout.combinationCrc}
      .encode(file.combinationHeader.data());
  file.combinationPayload = std::move(layout.combinationPayload);
  return file;
}

}  // namespace urlskip::dbtools
