#include "src/db/parser.h"

#include <zlib.h>

#include <bit>
#include <cstring>
#include <optional>
#include <utility>

#include "src/base/allocation_hooks.h"
#include "src/base/logger.h"
#include "src/db/format.h"
#include "src/db/parser_log.h"

// How the parser keeps its memory within what the file justifies, and why it is fast.
//
// Memory. A compressed size beyond the bytes left in the file fails before its buffer is
// allocated; pipes and other files of unknown size are read in chunks that grow only as bytes
// arrive. Deflate expands one input byte to at most 1032 output bytes (zlib's framing only adds
// input), so a decompressed size beyond that ratio of its compressed size can never be produced:
// it is never allocated, and its stream is run to its end through the small staging buffer to
// tell a corrupt stream from a short one. Tables within kEagerAllocationRatio of their payload
// are allocated whole (a line table takes about 1.3 times its stated entries); larger ones grow
// as inflated bytes actually arrive.
//
// Refused allocations. The whole parse runs inside a FallibleAllocationScope: a table, buffer or
// search structure that the allocator refuses throws AllocationRefused, every block taken so far
// is released by its owner's destructor on the way out, and parseDatabase answers
// Io(OutOfMemory). zlib's allocator callback must not be unwound through; it answers null
// instead, which zlib reports as Z_MEM_ERROR.
//
// Speed. Each payload is summed slice by slice as it is read, while its bytes are in cache. A
// domain table of strictly ascending keys (every real database) gets its final line table
// first; the payload is read into the table's tail, inflates batch by batch into the staging
// buffer, and each batch is laid out in the lines while it is still in cache, always below the
// unread input (which moves to a block of its own should the lines close in on it). The load
// then needs no memory beyond the final tables, zlib's state and the staging buffer, and no flat
// copy of the entries ever exists. Any other table inflates straight into a flat table, whose
// layout is the stored record's; a line table given up part way (a key that does not ascend)
// hands the entries it took to a flat table, and the stream goes on into that.

namespace urlskip {
namespace {

using dbformat::loadLe16;
using dbformat::loadLe32;
using dbformat::loadLe64;

using dbformat::kEagerAllocationRatio;
using dbformat::kMaxInflateRatio;
// The staging buffer holds a whole number of stored entries (and more than the 10-byte header);
// 256 KiB chunks keep zlib's per-call overhead small.
constexpr size_t kStagingEntries = 21845;
constexpr size_t kStagingSize = kStagingEntries * dbformat::kStoredEntrySize;
// Pipes and other files of unknown size are read in chunks that start here and double.
constexpr size_t kFirstReadChunk = size_t{64} << 10;
// Payloads are read and summed in slices of this size, which stay in the core's cache.
constexpr size_t kChecksumSlice = size_t{256} << 10;
// When the domain payload is read into the tail of the line table, the lines are written only
// this many bytes below the unread input (zlib may step back over the few input bytes it holds
// in its bit buffer); once they would come closer, the unread input moves to a block of its own.
constexpr size_t kInPlaceMargin = 64;
// zlib counts its input and output in 32-bit units.
constexpr size_t kMaxInflateChunk = size_t{1} << 30;

LookupError ioUnexpectedEnd() { return LookupError::io(IoError::unexpectedEof()); }
LookupError ioCorruptStream() { return LookupError::io(IoError::corruptDeflateStream()); }
LookupError ioOutOfMemory() { return LookupError::io(IoError::outOfMemory()); }

// A byte block in core memory; released by its destructor.
class CoreBlock {
 public:
  CoreBlock() = default;
  CoreBlock(const CoreBlock&) = delete;
  CoreBlock& operator=(const CoreBlock&) = delete;
  ~CoreBlock() { reset(); }

  void allocate(size_t size) {
    reset();
    data_ = static_cast<uint8_t*>(coreAllocate(size == 0 ? 1 : size, 1));
    capacity_ = size == 0 ? 1 : size;
  }
  void grow(size_t capacity) {
    if (data_ == nullptr) {
      allocate(capacity);
      return;
    }
    data_ = static_cast<uint8_t*>(coreReallocate(data_, capacity_, 1, capacity));
    capacity_ = capacity;
  }
  void reset() {
    if (data_ != nullptr) coreRelease(data_, capacity_, 1);
    data_ = nullptr;
    capacity_ = 0;
  }
  uint8_t* data() { return data_; }
  size_t capacity() const { return capacity_; }

 private:
  uint8_t* data_ = nullptr;
  size_t capacity_ = 0;
};

// Reads `size` bytes into `out` in slices small enough to stay in cache while they are summed.
Status readSummed(PlatformFile& file, uint8_t* out, size_t size,
                  dbformat::SectionChecksum& checksum) {
  while (size != 0) {
    const size_t slice = size < kChecksumSlice ? size : kChecksumSlice;
    if (Status read = file.readExact(out, slice); !read.ok()) return read;
    checksum.update(out, slice);
    out += slice;
    size -= slice;
  }
  return Status::success();
}

// Reads a payload of `size` bytes and sums it into `checksum` as it arrives. When the file's
// remaining size is known, a payload larger than it fails before anything is allocated;
// otherwise the buffer grows with the bytes read.
Status readPayload(PlatformFile& file, uint32_t size, CoreBlock& payload,
                   dbformat::SectionChecksum& checksum) {
  uint64_t remaining = 0;
  if (file.remainingSize(&remaining)) {
    if (size > remaining) return ioUnexpectedEnd();
    payload.allocate(size);
    return readSummed(file, payload.data(), size, checksum);
  }
  size_t filled = 0;
  while (filled < size) {
    size_t capacity = payload.capacity() == 0 ? kFirstReadChunk : payload.capacity() * 2;
    if (capacity > size) capacity = size;
    payload.grow(capacity);
    if (Status read = readSummed(file, payload.data() + filled, capacity - filled, checksum);
        !read.ok()) {
      return read;
    }
    filled = capacity;
  }
  if (payload.data() == nullptr) payload.allocate(0);
  return Status::success();
}

// Called from inside zlib: answers null rather than throw through C frames.
voidpf zlibAllocate(voidpf /*opaque*/, uInt items, uInt size) {
  return tryAllocate(static_cast<size_t>(items) * size, 8);
}
void zlibRelease(voidpf /*opaque*/, voidpf block) { coreRelease(block, 0, 8); }

// A zlib stream over an in-memory payload from which output is requested in exact amounts.
// Nothing beyond what is requested is ever asked of the stream.
class Inflater {
 public:
  Inflater(const uint8_t* payload, size_t size) {
    std::memset(&stream_, 0, sizeof stream_);
    stream_.next_in = const_cast<Bytef*>(payload);
    stream_.avail_in = static_cast<uInt>(size);  // compressed sizes are 32-bit
    stream_.zalloc = zlibAllocate;
    stream_.zfree = zlibRelease;
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() {
    if (started_) inflateEnd(&stream_);
  }

  // Produces exactly `size` bytes at `out`: Io corrupt when zlib rejects the stream, Io
  // unexpected end when it ends or runs out of input first.
  Status produce(uint8_t* out, uint64_t size) {
    if (size == 0) return Status::success();
    if (!started_) {
      const int init = inflateInit(&stream_);
      if (init == Z_MEM_ERROR) return ioOutOfMemory();
      if (init != Z_OK) return ioCorruptStream();
      started_ = true;
    }
    while (size != 0) {
      if (ended_) return ioUnexpectedEnd();
      const size_t chunk = size < kMaxInflateChunk ? static_cast<size_t>(size) : kMaxInflateChunk;
      stream_.next_out = out;
      stream_.avail_out = static_cast<uInt>(chunk);
      const int result = inflate(&stream_, Z_NO_FLUSH);
      const size_t produced = chunk - stream_.avail_out;
      out += produced;
      size -= produced;
      switch (result) {
        case Z_OK: break;
        case Z_STREAM_END: ended_ = true; break;
        case Z_BUF_ERROR: return ioUnexpectedEnd();  // no progress: the input is used up
        case Z_MEM_ERROR: return ioOutOfMemory();
        default: return ioCorruptStream();  // Z_DATA_ERROR, Z_NEED_DICT, Z_STREAM_ERROR
      }
    }
    return Status::success();
  }

  // When the unread input lies in the block being written and output up to `end` would come
  // within kInPlaceMargin of it, moves the unread input to a block of its own.
  void keepInputAbove(const uint8_t* end) {
    if (relocated_.data() != nullptr || stream_.next_in >= end + kInPlaceMargin) return;
    relocated_.allocate(stream_.avail_in);
    if (stream_.avail_in != 0) std::memcpy(relocated_.data(), stream_.next_in, stream_.avail_in);
    stream_.next_in = relocated_.data();
  }

  // Runs `size` bytes of output through `scratch` and drops them.
  Status discard(uint64_t size, uint8_t* scratch, size_t scratchSize) {
    while (size != 0) {
      const size_t chunk = size < scratchSize ? static_cast<size_t>(size) : scratchSize;
      if (Status step = produce(scratch, chunk); !step.ok()) return step;
      size -= chunk;
    }
    return Status::success();
  }

 private:
  z_stream stream_;
  CoreBlock relocated_;  // the unread input, once it has left the line table's tail
  bool started_ = false;
  bool ended_ = false;
};

bool fitsInflateBound(uint64_t outputSize, uint64_t compressedSize) {
  return outputSize <= kMaxInflateRatio * compressedSize;
}

bool allocateEagerly(uint64_t outputSize, uint64_t compressedSize) {
  return outputSize <= kEagerAllocationRatio * compressedSize + kStagingSize;
}

void logError(const LogMessage& message) {
  URLSKIP_LOG(LogLevel::Error, kDatabaseTarget, kDatabaseFile, message.line, message.text);
}
template <typename Value>
void logError(const LogMessage& message, Value value) {
  URLSKIP_LOG(LogLevel::Error, kDatabaseTarget, kDatabaseFile, message.line, message.text, value);
}

// The file header: all five fields are read before any is checked, then checked in file order;
// the first wrong one is logged with its value as read.
Status readFileHeader(PlatformFile& file) {
  uint8_t header[dbformat::kFileHeaderSize];
  if (Status read = file.readExact(header, sizeof header); !read.ok()) return read;
  const dbformat::FileHeader fields = dbformat::FileHeader::decode(header);
  const uint32_t fileMagic = fields.fileMagic;
  const uint16_t version = fields.version;
  const uint16_t unpackType = fields.unpackType;
  const uint32_t dbMagic = fields.dbMagic;
  const uint32_t collectionMagic = fields.collectionMagic;
  if (fileMagic != dbformat::kFileMagic) {
    logError(parser_log::kInvalidFileMagic, fileMagic);
    return LookupErrorKind::Unknown;
  }
  if (version != dbformat::kFileVersion) {
    logError(parser_log::kInvalidFileVersion, version);
    return LookupErrorKind::Unknown;
  }
  if (unpackType != dbformat::kUnpackType) {
    logError(parser_log::kInvalidUnpackType, unpackType);
    return LookupErrorKind::Unknown;
  }
  if (dbMagic != dbformat::kDbMagic) {
    logError(parser_log::kInvalidDbMagic, dbMagic);
    return LookupErrorKind::Unknown;
  }
  if (collectionMagic != dbformat::kCollectionMagic) {
    logError(parser_log::kInvalidCollectionMagic, collectionMagic);
    return LookupErrorKind::Unknown;
  }
  return Status::success();
}

// The reasons a domain table header is rejected once its whole section has inflated.
enum class TableHeaderVerdict { Good, ShortSection, SizeMismatch, BadKeyType, BadValueType };

// The domain section: its header, its payload (summed as it is read, checked against the stored
// CRC-32 before anything is inflated), then the table header and the entries in file order:
// into a line table while their keys strictly ascend, else (or once they stop ascending) into a
// flat table.
Status readDomainSection(PlatformFile& file, uint8_t* staging, DomainTable& entries,
                         DomainLines& lines) {
  uint8_t sectionHeader[dbformat::kDomainSectionHeaderSize];
  if (Status read = file.readExact(sectionHeader, sizeof sectionHeader); !read.ok()) return read;
  const dbformat::DomainSectionHeader fields = dbformat::DomainSectionHeader::decode(sectionHeader);
  const uint32_t compressedSize = fields.compressedSize;
  const uint32_t uncompressedSize = fields.uncompressedSize;
  const uint32_t storedCrc = fields.crc;

  // A well-formed table of a size the payload justifies gets a line table. When the file's bytes
  // are known to hold the payload, the table is allocated first and the payload read into its
  // tail: no block of its own. Otherwise (a pipe) the payload is read first. Should the keys
  // not ascend, the lines are given up later.
  const uint64_t statedTableBytes = uncompressedSize < dbformat::kDomainTableHeaderSize
                                        ? 0
                                        : uncompressedSize - dbformat::kDomainTableHeaderSize;
  const uint64_t statedCount = statedTableBytes / dbformat::kStoredEntrySize;
  const bool intoLines = statedTableBytes % dbformat::kStoredEntrySize == 0 &&
                         statedCount >= DomainLines::kMinEntries &&
                         allocateEagerly(uncompressedSize, compressedSize) &&
                         fitsInflateBound(uncompressedSize, compressedSize);
  uint64_t remaining = 0;
  std::optional<DomainLinesBuilder> builder;
  if (intoLines && file.remainingSize(&remaining) && compressedSize <= remaining) {
    builder.emplace(static_cast<size_t>(statedCount));
  }
  const bool inTail =
      builder && builder->storageBytes() >= uint64_t{compressedSize} + 2 * kInPlaceMargin;

  CoreBlock payload;
  const uint8_t* payloadData = nullptr;
  dbformat::SectionChecksum checksum;
  if (inTail) {
    uint8_t* tail = builder->storage() + builder->storageBytes() - compressedSize;
    if (Status read = readSummed(file, tail, compressedSize, checksum); !read.ok()) return read;
    payloadData = tail;
  } else {
    if (Status read = readPayload(file, compressedSize, payload, checksum); !read.ok()) {
      return read;
    }
    payloadData = payload.data();
  }
  if (checksum.finish(compressedSize, uncompressedSize) != storedCrc) {
    logError(parser_log::kInvalidDomainCrc);
    return LookupErrorKind::Unknown;
  }
  if (intoLines && !builder) builder.emplace(static_cast<size_t>(statedCount));

  // The table header, then a verdict on it that takes effect only once the whole section has
  // inflated: a stream that fails anywhere is reported as such first.
  Inflater inflater(payloadData, compressedSize);
  const size_t headerSize = uncompressedSize < dbformat::kDomainTableHeaderSize
                                ? uncompressedSize
                                : dbformat::kDomainTableHeaderSize;
  if (Status step = inflater.produce(staging, headerSize); !step.ok()) return step;

  TableHeaderVerdict verdict = TableHeaderVerdict::Good;
  uint64_t count = 0;
  if (uncompressedSize < 8) {
    verdict = TableHeaderVerdict::ShortSection;
  } else {
    count = loadLe32(staging + dbformat::kTableCountOffset);
    if (uncompressedSize != dbformat::kDomainTableHeaderSize + dbformat::kStoredEntrySize * count) {
      verdict = TableHeaderVerdict::SizeMismatch;
    } else if (staging[dbformat::kTableKeyTypeOffset] != dbformat::kKeyType) {
      verdict = TableHeaderVerdict::BadKeyType;
    } else if (staging[dbformat::kTableValueTypeOffset] != dbformat::kValueType) {
      verdict = TableHeaderVerdict::BadValueType;
    } else if (!fitsInflateBound(uncompressedSize, compressedSize)) {
      // The stream must end or break before the stated size; run it out without a table.
      verdict = TableHeaderVerdict::ShortSection;
    }
  }

  if (verdict != TableHeaderVerdict::Good) {
    const uint8_t keyType = staging[8];
    const uint8_t valueType = staging[9];
    if (Status rest = inflater.discard(uncompressedSize - headerSize, staging, kStagingSize);
        !rest.ok()) {
      return rest;
    }
    switch (verdict) {
      case TableHeaderVerdict::ShortSection: return ioUnexpectedEnd();
      case TableHeaderVerdict::SizeMismatch: logError(parser_log::kDomainDataTooSmall); break;
      case TableHeaderVerdict::BadKeyType: logError(parser_log::kInvalidKeyType, keyType); break;
      case TableHeaderVerdict::BadValueType:
        logError(parser_log::kInvalidValueType, valueType);
        break;
      case TableHeaderVerdict::Good: break;
    }
    return LookupErrorKind::Unknown;
  }

  size_t flatFrom = 0;  // the entries before it are already in native form
  if (builder) {
    // The verdict is good, so the header's count is the one the lines were sized for. Each
    // staged batch is laid out while it is still in cache.
    for (uint64_t left = count; left != 0;) {
      const size_t batch = left < kStagingEntries ? static_cast<size_t>(left) : kStagingEntries;
      if (Status step = inflater.produce(staging, uint64_t{batch} * dbformat::kStoredEntrySize);
          !step.ok()) {
        return step;
      }
      if (inTail) {
        uint64_t highest = 0;
        for (size_t i = 0; i < batch; ++i) {
          const uint64_t key = loadLe64(staging + i * dbformat::kStoredEntrySize);
          highest = key > highest ? key : highest;
        }
        inflater.keepInputAbove(builder->storage() + builder->reachBytes(highest));
      }
      const size_t before = builder->taken();
      if (!builder->addRecords(staging, batch)) {
        // A key that does not ascend, or keys that crowd together: the entries taken so far
        // and the rest of the batch go to a flat table, and the stream goes on into it.
        entries.resize(static_cast<size_t>(count));
        builder->copyTaken(entries.data());
        for (size_t i = builder->taken() - before; i < batch; ++i) {
          const uint8_t* record = staging + i * dbformat::kStoredEntrySize;
          entries.data()[before + i] = DomainEntry{loadLe64(record + dbformat::kEntryKeyOffset),
                                                   loadLe32(record + dbformat::kEntryValueOffset)};
        }
        flatFrom = before + batch;
        break;
      }
      left -= batch;
    }
    if (!builder->failed()) {
      lines = builder->finish();
      return Status::success();
    }
    const uint64_t rest = count - flatFrom;
    if (Status step = inflater.produce(reinterpret_cast<uint8_t*>(entries.data() + flatFrom),
                                       rest * dbformat::kStoredEntrySize);
        !step.ok()) {
      return step;
    }
  } else if (allocateEagerly(uncompressedSize, compressedSize)) {
    // The stored records are the flat table's own layout: they inflate straight into it.
    entries.resize(static_cast<size_t>(count));
    if (Status step = inflater.produce(reinterpret_cast<uint8_t*>(entries.data()),
                                       count * dbformat::kStoredEntrySize);
        !step.ok()) {
      return step;
    }
  } else {
    // A size the compressed bytes hardly justify: the table grows only as entries arrive.
    while (entries.size() < count) {
      const size_t have = entries.size();
      size_t next = have == 0 ? kStagingEntries : have * 2;
      if (next > count) next = static_cast<size_t>(count);
      entries.resize(next);
      if (Status step = inflater.produce(reinterpret_cast<uint8_t*>(entries.data() + have),
                                         uint64_t{next - have} * dbformat::kStoredEntrySize);
          !step.ok()) {
        return step;
      }
    }
  }
  if constexpr (std::endian::native == std::endian::big) {
    // The records are little-endian; turn each field around in place.
    uint8_t* record = reinterpret_cast<uint8_t*>(entries.data() + flatFrom);
    for (size_t i = flatFrom; i < entries.size(); ++i, record += dbformat::kStoredEntrySize) {
      const DomainEntry entry{loadLe64(record + dbformat::kEntryKeyOffset),
                              loadLe32(record + dbformat::kEntryValueOffset)};
      std::memcpy(record, &entry, sizeof entry);
    }
  }
  return Status::success();
}

// The combination section: A, B and W (nothing more is read after a bad id size W), C2 and the
// CRC-32, the payload checked against it, then the A category bytes inflated straight into their
// table and the B offsets widened from W bytes to 32 bits.
Status readCombinationSection(PlatformFile& file, uint8_t* staging,
                              CoreVector<uint8_t>& categoryCombinations,
                              CoreVector<uint32_t>& combinationOffsets) {
  // Field by field: after a bad id size the rest of the header is not read.
  dbformat::CombinationSectionHeader fields;
  uint8_t counts[dbformat::kCombinationCountsSize];
  if (Status read = file.readExact(counts, sizeof counts); !read.ok()) return read;
  fields.decodeCounts(counts);
  const uint32_t combinationBytes = fields.combinationBytes;
  const uint32_t combinationCount = fields.combinationCount;
  const uint8_t idSize = fields.idSize;
  if (idSize != 2 && idSize != 4) {
    URLSKIP_LOG(LogLevel::Error, kDatabaseTarget, kDatabaseFile, parser_log::kInvalidIdSize.line,
                parser_log::kInvalidIdSize.text, idSize, parser_log::kInvalidIdSizeEnd);
    return LookupError::invalidIdSize(idSize);
  }
  uint8_t rest[dbformat::kCombinationTailSize];
  if (Status read = file.readExact(rest, sizeof rest); !read.ok()) return read;
  fields.decodeTail(rest);
  const uint32_t compressedSize = fields.compressedSize;
  const uint32_t storedCrc = fields.crc;

  CoreBlock payload;
  dbformat::SectionChecksum checksum;
  if (Status read = readPayload(file, compressedSize, payload, checksum); !read.ok()) return read;
  const uint64_t offsetBytes = uint64_t{combinationCount} * idSize;
  const uint64_t totalSize = combinationBytes + offsetBytes;
  if (checksum.finish(compressedSize, static_cast<uint32_t>(totalSize)) != storedCrc) {
    logError(parser_log::kInvalidCombinationCrc);
    return LookupErrorKind::Unknown;
  }

  Inflater inflater(payload.data(), compressedSize);
  if (!fitsInflateBound(totalSize, compressedSize)) {
    if (Status all = inflater.discard(totalSize, staging, kStagingSize); !all.ok()) return all;
    return ioUnexpectedEnd();
  }
  const bool eager = allocateEagerly(totalSize, compressedSize);

  // The category bytes inflate straight into their table.
  if (eager) {
    categoryCombinations.resize(combinationBytes);
    if (Status step = inflater.produce(categoryCombinations.data(), combinationBytes); !step.ok()) {
      return step;
    }
  } else {
    while (categoryCombinations.size() < combinationBytes) {
      const size_t have = categoryCombinations.size();
      size_t next = have == 0 ? kStagingSize : have * 2;
      if (next > combinationBytes) next = combinationBytes;
      categoryCombinations.resize(next);
      if (Status step = inflater.produce(categoryCombinations.data() + have, next - have);
          !step.ok()) {
        return step;
      }
    }
  }

  // The offsets go through the staging buffer, widened to 32 bits.
  if (eager) combinationOffsets.reserve(combinationCount);
  const size_t perBatch = kStagingSize / idSize;
  for (uint64_t left = combinationCount; left != 0;) {
    const size_t batch = left < perBatch ? static_cast<size_t>(left) : perBatch;
    if (Status step = inflater.produce(staging, uint64_t{batch} * idSize); !step.ok()) return step;
    for (size_t i = 0; i < batch; ++i) {
      combinationOffsets.push_back(idSize == 2 ? loadLe16(staging + 2 * i)
                                               : loadLe32(staging + 4 * i));
    }
    left -= batch;
  }
  return Status::success();
}

// The parse proper; `owned` is closed by the caller on the paths that do not close it here.
Result<CategoryDatabase> parseOwnedFile(PlatformFile& owned) {
  if (Status header = readFileHeader(owned); !header.ok()) return header.error();

  CoreBlock staging;
  staging.allocate(kStagingSize);

  DomainTable entries;
  DomainLines lines;
  if (Status domains = readDomainSection(owned, staging.data(), entries, lines); !domains.ok()) {
    return domains.error();
  }
  CoreVector<uint8_t> categoryCombinations;
  CoreVector<uint32_t> combinationOffsets;
  if (Status combinations =
          readCombinationSection(owned, staging.data(), categoryCombinations, combinationOffsets);
      !combinations.ok()) {
    return combinations.error();
  }
  staging.reset();
  owned.close();
  if (!lines.empty()) {
    return CategoryDatabase(std::move(lines), std::move(categoryCombinations),
                            std::move(combinationOffsets));
  }
  return CategoryDatabase(std::move(entries), std::move(categoryCombinations),
                          std::move(combinationOffsets));
}

}  // namespace

Result<CategoryDatabase> parseDatabase(PlatformFile file) {
  // Owned here, so the handle closes when this function returns, whatever the path.
  PlatformFile owned = std::move(file);
  try {
    FallibleAllocationScope fallible;
    return parseOwnedFile(owned);
  } catch (const AllocationRefused&) {
    // Every block of the parse has been released by its owner on the way here.
    return ioOutOfMemory();
  }
}

}  // namespace urlskip
