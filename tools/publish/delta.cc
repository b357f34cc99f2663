/*
 * Builds and applies deltas between two database files so that the result equals the target byte
 * for byte. A file is split into its domain entries and its combination section; encodeDelta
 * merges the two sorted entry lists into removed, changed and added entries, and applyDelta
 * replays them on the base. The delta carries no compressed domain data, just the number of the
 * encoding that reproduces it, which reproducingEncoding finds by trial. Both directions share
 * rebuildEntries, so a delta is tried out before it is written. Entries are addressed by their
 * index in the base, which is why strictly ascending keys and the exact base file, checked by
 * SHA-256, are required.
 */
#include "tools/publish/delta.h"

#include <sodium.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "src/db/format.h"
#include "tools/dbtools/raw_database.h"
#include "tools/publish/delta_format.h"
#include "tools/publish/digest.h"

namespace urlskip::publish {
namespace {

using dbformat::loadLe32;
using dbformat::loadLe64;

// Lowest byte first, whatever the machine's byte order: 0x1234 in 4 bytes is written as 34 12 00
// 00.
void putLe(std::vector<uint8_t>& out, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Seven bits a byte, lowest first, with the top bit set while more follow: 300 becomes AC 02.
// Values below 128 take one byte, which keeps the index gaps of a delta small.
void putVarint(std::vector<uint8_t>& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<uint8_t>(value));
}

// Reads a delta body front to back; any read past its end fails the whole read.
class BodyReader {
 public:
  // Holds a view and no copy, so the body must outlive the reader and the pointers that fixed
  // hands out.
  explicit BodyReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  bool varint(uint64_t* value) {
    *value = 0;
    // Ten bytes at most, since 64 bits need nine full groups of seven and one bit more.
    for (int shift = 0; shift < 70; shift += 7) {
      if (pos_ >= bytes_.size()) return false;
      const uint8_t byte = bytes_[pos_++];
      // The tenth byte has room for bit 63 alone; a larger value would lose bits in the shift.
      if (shift == 63 && byte > 1) return false;
      *value |= uint64_t{byte & 0x7Fu} << shift;
      if ((byte & 0x80) == 0) return true;
    }
    return false;
  }
  bool fixed(size_t size, const uint8_t** p) {
    // pos_ never passes the end, so this subtraction cannot wrap, whereas pos_ + size could for a
    // huge size.
    if (bytes_.size() - pos_ < size) return false;
    *p = bytes_.data() + pos_;
    pos_ += size;
    return true;
  }
  size_t left() const { return bytes_.size() - pos_; }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

// Inflates exactly `size` bytes from a zlib stream. With `whole`, the stream must also end
// there, with its checksum, and fill the payload exactly.
bool inflateExactly(std::span<const uint8_t> payload, size_t size, std::vector<uint8_t>* out,
                    bool whole = false) {
  // The full size is allocated up front, so callers first check a size read from a file against
  // kMaxInflateRatio.
  out->assign(size, 0);
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return false;
  stream.next_in = const_cast<Bytef*>(payload.data());
  stream.avail_in = static_cast<uInt>(payload.size());
  size_t produced = 0;
  int result = Z_OK;
  while (produced < size) {
    stream.next_out = out->data() + produced;
    // zlib counts the room in a uInt, which may be narrower than size_t, so large outputs are
    // filled in pieces of at most 1 GiB.
    const size_t chunk = std::min<size_t>(size - produced, 1u << 30);
    stream.avail_out = static_cast<uInt>(chunk);
    result = inflate(&stream, Z_SYNC_FLUSH);
    produced += chunk - stream.avail_out;
    // Input that runs out early makes inflate return Z_BUF_ERROR, which ends the loop instead of
    // letting it spin.
    if (result != Z_OK) break;
  }
  // The output can be full while the stream's end mark and checksum are still unread. One more
  // call with a single spare byte consumes them; if that byte gets filled, the stream holds more
  // than `size` bytes and is refused.
  if (whole && result == Z_OK && produced == size) {
    uint8_t spare = 0;
    stream.next_out = &spare;
    stream.avail_out = 1;
    result = inflate(&stream, Z_FINISH);
    if (stream.avail_out == 0) result = Z_DATA_ERROR;
  }
  // Input left over after the stream's end counts as damage in the whole case.
  const bool ended = result == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  if (whole) return produced == size && ended;
  // Without `whole`, filling the output is enough, so the zlib checksum may not have been reached.
  // The domain section has its own checksum, tested before inflating.
  return produced == size && (result == Z_OK || result == Z_STREAM_END);
}

std::vector<uint8_t> deflateAll(const std::vector<uint8_t>& data) {
  uLongf size = compressBound(data.size());
  std::vector<uint8_t> out(size);
  // compressBound gives room for the worst case. compress2 replaces `size` with the real length,
  // to which the vector is then cut.
  if (compress2(out.data(), &size, data.data(), data.size(), 9) != Z_OK) {
    throw std::runtime_error("zlib compression failed");
  }
  out.resize(size);
  return out;
}

}  // namespace

bool readDatabaseSections(std::span<const uint8_t> file, DatabaseSections* out,
                          std::string* error) {
  *out = DatabaseSections();
  const auto fail = [error](const std::string& why) {
    *error = "not a database file the module reads: " + why;
    return false;
  };
  // Must come before any header field is read, and it also keeps the later subtraction of
  // kFixedSize from wrapping.
  if (file.size() < dbformat::kFixedSize) return fail("shorter than its headers");
  const dbformat::FileHeader header = dbformat::FileHeader::decode(file.data());
  if (header.fileMagic != dbformat::kFileMagic || header.version != dbformat::kFileVersion ||
      header.unpackType != dbformat::kUnpackType || header.dbMagic != dbformat::kDbMagic ||
      header.collectionMagic != dbformat::kCollectionMagic) {
    return fail("wrong file header");
  }
  const uint8_t* p = file.data() + dbformat::kFileHeaderSize;
  // The section's stored size, inflated size and checksum, in that order.
  const uint32_t c1 = loadLe32(p);
  const uint32_t u1 = loadLe32(p + 4);
  const uint32_t crc1 = loadLe32(p + 8);
  const size_t domainStart = dbformat::kFileHeaderSize + dbformat::kDomainSectionHeaderSize;
  if (file.size() - dbformat::kFixedSize < c1) return fail("the domain section is cut short");
  // Both spans put in *out point into `file`, so the caller must keep the file's bytes alive as
  // long as the sections.
  out->domainPayload = file.subspan(domainStart, c1);
  if (dbformat::sectionChecksum(out->domainPayload.data(), c1, c1, u1) != crc1) {
    return fail("the domain section's checksum does not match");
  }
  // A table is its header plus 12 bytes an entry, 8 for the key and 4 for the value. The ratio
  // test uses 64 bits, as the product may not fit in 32, and comes before the table is allocated.
  if (u1 < dbformat::kDomainTableHeaderSize || (u1 - dbformat::kDomainTableHeaderSize) % 12 != 0 ||
      uint64_t{u1} > uint64_t{c1} * dbformat::kMaxInflateRatio) {
    return fail("the domain section's size is not that of a table");
  }
  std::vector<uint8_t> table;
  if (!inflateExactly(out->domainPayload, u1, &table)) {
    return fail("the domain section does not inflate to its size");
  }
  const size_t count = (u1 - dbformat::kDomainTableHeaderSize) / 12;
  // The count appears twice, in the table's header and through its size, and the two must agree.
  if (loadLe32(table.data() + dbformat::kTableCountOffset) != count ||
      table[dbformat::kTableKeyTypeOffset] != dbformat::kKeyType ||
      table[dbformat::kTableValueTypeOffset] != dbformat::kValueType) {
    return fail("the domain table's header is wrong");
  }
  out->entries.resize(count);
  const uint8_t* entry = table.data() + dbformat::kDomainTableHeaderSize;
  for (size_t i = 0; i < count; ++i, entry += 12) {
    out->entries[i].key = loadLe64(entry);
    out->entries[i].value = loadLe32(entry + 8);
    // Equal neighbours clear the flag too. Such a file still reads successfully; the delta
    // functions are the ones that turn it down.
    if (i > 0 && !(out->entries[i - 1].key < out->entries[i].key)) out->keysAscending = false;
  }
  const size_t combinationStart = domainStart + c1;
  const uint8_t* ch = file.data() + combinationStart;
  const uint32_t c2 = loadLe32(ch + dbformat::kCombinationCountsSize);
  // Built to obtain checksummedSize from the counts. The stored checksum is the last four bytes of
  // the section's header.
  const dbformat::CombinationSectionHeader counts{loadLe32(ch), loadLe32(ch + 4), ch[8], c2, 0};
  const size_t sectionSize = dbformat::kCombinationSectionHeaderSize + size_t{c2};
  if (file.size() - combinationStart < sectionSize) {
    return fail("the combination section is cut short");
  }
  const uint8_t* payload = ch + dbformat::kCombinationSectionHeaderSize;
  if (dbformat::sectionChecksum(payload, c2, c2, counts.checksummedSize()) !=
      loadLe32(ch + dbformat::kCombinationSectionHeaderSize - 4)) {
    return fail("the combination section's checksum does not match");
  }
  out->combinationSection = file.subspan(combinationStart, sectionSize);
  // Extra bytes are reported, not refused; reproducingEncoding returns -1 for such a file.
  out->trailingBytes = file.size() - combinationStart - sectionSize;
  return true;
}

std::vector<uint8_t> encodeDomainPayload(const std::vector<DomainEntry>& entries, int encoding) {
  dbtools::RawDatabase db;
  db.entries = entries;
  dbtools::EncodeOptions options;
  // An encoding is either kStoredBlocks or a compression level taken as it is, and applyDelta must
  // read the number in the same way.
  options.stored = encoding == deltaformat::kStoredBlocks;
  options.level = options.stored ? 0 : encoding;
  return std::move(dbtools::encodeDatabasePieces(db, options).domainPayload);
}

int reproducingEncoding(const DatabaseSections& file) {
  // A rebuilt file has its entries in key order and ends with the combination section, so no
  // encoding could give this one back.
  if (file.trailingBytes != 0 || !file.keysAscending) return -1;
  // The levels `urlskip db build` uses by default first (6 for lists), the slow level 9 (its
  // default for native input) last.
  for (int encoding : {6, 1, 2, 3, 4, 5, 7, 8, 0, 10, 9}) {
    // Each try encodes the whole table, so a file that matches none costs eleven encodings.
    const std::vector<uint8_t> payload = encodeDomainPayload(file.entries, encoding);
    // The sizes are compared first because this form of std::equal would read past the end of a
    // shorter second range.
    if (payload.size() == file.domainPayload.size() &&
        std::equal(payload.begin(), payload.end(), file.domainPayload.begin())) {
      return encoding;
    }
  }
  return -1;
}

namespace {

// Applies the body's changes to the base's entries.
bool rebuildEntries(const std::vector<DomainEntry>& base, std::span<const uint8_t> body,
                    size_t targetCount, std::vector<DomainEntry>* out,
                    std::vector<uint8_t>* combinations, bool carriesCombinations,
                    std::string* error) {
  const auto fail = [error](const char* why) {
    *error = std::string("the delta is damaged: ") + why;
    return false;
  };
  // The body holds the removed indexes, the changed indexes with their new values, the added
  // records and, if flagged, the combination section. Each list starts with its count.
  BodyReader read(body);
  uint64_t removedCount = 0;
  // Every removed entry takes at least one byte, so a count above the bytes left is false and is
  // refused before the loop.
  if (!read.varint(&removedCount) || removedCount > read.left() || removedCount > base.size()) {
    return fail("bad count of removed entries");
  }
  std::vector<uint8_t> keep(base.size(), 1);
  uint64_t index = 0;
  for (uint64_t i = 0; i < removedCount; ++i) {
    uint64_t gap = 0;
    // With both the gap and the index below the base's size, the sum on the next line cannot
    // overflow.
    if (!read.varint(&gap) || gap >= base.size()) return fail("a removed entry outside the base");
    // The first index is stored as it is and later ones as the number of entries skipped: 3, 4, 9
    // is stored as 3, 0, 4. Indexes therefore always rise, and no entry can be named twice.
    index = i == 0 ? gap : index + 1 + gap;
    if (index >= base.size()) return fail("a removed entry outside the base");
    keep[index] = 0;
  }
  std::vector<uint32_t> values(base.size());
  for (size_t i = 0; i < base.size(); ++i) values[i] = base[i].value;
  uint64_t changedCount = 0;
  // A changed entry takes at least five bytes: one for the gap and four for the value.
  if (!read.varint(&changedCount) || changedCount > read.left() / 5 || changedCount > base.size()) {
    return fail("bad count of changed entries");
  }
  for (uint64_t i = 0; i < changedCount; ++i) {
    uint64_t gap = 0;
    const uint8_t* value = nullptr;
    if (!read.varint(&gap) || gap >= base.size()) return fail("a changed entry outside the base");
    index = i == 0 ? gap : index + 1 + gap;
    // An entry that was removed cannot also be changed.
    if (index >= base.size() || !keep[index] || !read.fixed(4, &value)) {
      return fail("a changed entry outside the base");
    }
    values[index] = loadLe32(value);
  }
  uint64_t addedCount = 0;
  if (!read.varint(&addedCount) || addedCount > read.left() / 12) {
    return fail("bad count of added entries");
  }
  // Tested before reserve, so that no memory is taken for counts that contradict the header. A
  // base of 100 with 3 removed and 5 added must give 102.
  if (base.size() - removedCount + addedCount != targetCount) {
    return fail("the counts do not give the target's entry count");
  }
  out->clear();
  out->reserve(targetCount);
  size_t next = 0;
  uint64_t lastAdded = 0;
  // One pass more than there are added entries: the last one has no record and copies the rest of
  // the base.
  for (uint64_t i = 0; i <= addedCount; ++i) {
    uint64_t key = UINT64_MAX;
    uint32_t value = 0;
    const bool end = i == addedCount;
    if (!end) {
      const uint8_t* record = nullptr;
      if (!read.fixed(12, &record)) return fail("cut short in the added entries");
      key = loadLe64(record);
      value = loadLe32(record + 8);
      // Rising added keys, merged into a rising base, keep the result strictly ascending.
      if (i > 0 && key <= lastAdded) return fail("added keys out of order");
      lastAdded = key;
    }
    // Copies the base entries that sort before the added key, with their new values, and skips the
    // removed ones. `end` is tested by itself because a base key may equal UINT64_MAX.
    while (next < base.size() && (end || base[next].key < key)) {
      if (keep[next]) out->push_back(DomainEntry{base[next].key, values[next]});
      ++next;
    }
    if (end) break;
    // A key that stays in the base would then occur twice. One whose base entry was removed may be
    // added again.
    if (next < base.size() && base[next].key == key && keep[next]) {
      return fail("an added key is already in the base");
    }
    out->push_back(DomainEntry{key, value});
  }
  combinations->clear();
  if (carriesCombinations) {
    uint64_t length = 0;
    const uint8_t* bytes = nullptr;
    if (!read.varint(&length) || length > read.left() || !read.fixed(length, &bytes)) {
      return fail("cut short in the combination section");
    }
    combinations->assign(bytes, bytes + length);
  }
  // Leftover bytes mean that the body and the header's flags disagree, for example when a
  // combination section is present but not flagged.
  if (read.left() != 0) return fail("bytes after the body");
  return true;
}

}  // namespace

bool encodeDelta(std::span<const uint8_t> baseFile, const DatabaseSections& base,
                 std::span<const uint8_t> targetFile, const DatabaseSections& target, int encoding,
                 std::vector<uint8_t>* delta, DeltaSummary* summary, std::string* error) {
  // `encoding` must be the one that reproduces the target's domain payload, as reproducingEncoding
  // finds it; its -1 is not an encoding.
  if (!base.keysAscending || !target.keysAscending) {
    *error = "keys are not strictly ascending, so no delta can rebuild the file";
    return false;
  }
  // The header stores both counts in four bytes.
  if (base.entries.size() > UINT32_MAX || target.entries.size() > UINT32_MAX) {
    *error = "too many entries for a delta";
    return false;
  }
  *summary = DeltaSummary();
  std::vector<uint8_t> removed, changed, added;
  std::vector<uint8_t> addedRecords;
  uint64_t lastRemoved = 0, lastChanged = 0;
  size_t b = 0, t = 0;
  // `count` is how many indexes the list already has, so it must be passed before it is raised.
  // Zero marks the first index, which has no predecessor.
  const auto gap = [](uint64_t index, uint64_t last, size_t count) {
    return count == 0 ? index : index - last - 1;
  };
  // Walks both lists in key order. With base keys 10, 20, 30 and target keys 10, 25, 30, the 20 is
  // recorded as removed at index 1, the 25 as added, and the other two are compared by value.
  while (b < base.entries.size() || t < target.entries.size()) {
    const bool haveBase = b < base.entries.size();
    const bool haveTarget = t < target.entries.size();
    if (haveBase && (!haveTarget || base.entries[b].key < target.entries[t].key)) {
      putVarint(removed, gap(b, lastRemoved, summary->removed));
      lastRemoved = b;
      ++summary->removed;
      ++b;
    } else if (haveTarget && (!haveBase || target.entries[t].key < base.entries[b].key)) {
      // Added entries carry their full key, since they have no index in the base.
      putLe(addedRecords, target.entries[t].key, 8);
      putLe(addedRecords, target.entries[t].value, 4);
      ++summary->added;
      ++t;
    } else {
      if (base.entries[b].value != target.entries[t].value) {
        putVarint(changed, gap(b, lastChanged, summary->changed));
        putLe(changed, target.entries[t].value, 4);
        lastChanged = b;
        ++summary->changed;
      }
      ++b;
      ++t;
    }
  }
  summary->combinationsChanged =
      !std::equal(base.combinationSection.begin(), base.combinationSection.end(),
                  target.combinationSection.begin(), target.combinationSection.end());

  // The order here must match the order in which rebuildEntries reads.
  std::vector<uint8_t> body;
  putVarint(body, summary->removed);
  body.insert(body.end(), removed.begin(), removed.end());
  putVarint(body, summary->changed);
  body.insert(body.end(), changed.begin(), changed.end());
  putVarint(body, summary->added);
  body.insert(body.end(), addedRecords.begin(), addedRecords.end());
  if (summary->combinationsChanged) {
    putVarint(body, target.combinationSection.size());
    body.insert(body.end(), target.combinationSection.begin(), target.combinationSection.end());
  }
  // The body's size before compression is stored in four bytes, and applyDelta needs it exactly to
  // inflate the body.
  if (body.size() > UINT32_MAX) {
    *error = "the delta would be larger than 4 GiB";
    return false;
  }

  // The entries the body rebuilds must be the target's, before anything is written.
  std::vector<DomainEntry> rebuilt;
  std::vector<uint8_t> combinations;
  if (!rebuildEntries(base.entries, body, target.entries.size(), &rebuilt, &combinations,
                      summary->combinationsChanged, error)) {
    return false;
  }
  if (rebuilt.size() != target.entries.size() ||
      !std::equal(rebuilt.begin(), rebuilt.end(), target.entries.begin(),
                  [](const DomainEntry& x, const DomainEntry& y) {
                    return x.key == y.key && x.value == y.value;
                  })) {
    *error = "the delta does not rebuild the target's entries";
    return false;
  }

  // Every return of false lies above this line, so those leave *delta as it was.
  delta->clear();
  // The fields are written without padding and take 94 bytes in all. Their order must agree with
  // the offsets in deltaformat that the reading functions use.
  putLe(*delta, deltaformat::kMagic, 4);
  putLe(*delta, deltaformat::kVersion, 4);
  uint8_t digest[32];
  // The digests cover the whole files, headers included, and not just the entries.
  crypto_hash_sha256(digest, baseFile.data(), baseFile.size());
  delta->insert(delta->end(), digest, digest + 32);
  crypto_hash_sha256(digest, targetFile.data(), targetFile.size());
  delta->insert(delta->end(), digest, digest + 32);
  putLe(*delta, targetFile.size(), 8);
  putLe(*delta, base.entries.size(), 4);
  putLe(*delta, target.entries.size(), 4);
  delta->push_back(static_cast<uint8_t>(encoding));
  delta->push_back(summary->combinationsChanged ? deltaformat::kCarriesCombinations : 0);
  putLe(*delta, body.size(), 4);
  const std::vector<uint8_t> packed = deflateAll(body);
  delta->insert(delta->end(), packed.begin(), packed.end());
  return true;
}

bool readDeltaHeader(std::span<const uint8_t> delta, DeltaHeader* header, std::string* error) {
  // The size is tested first, so every fixed offset below lies inside the delta. Whether the
  // fields make sense together is left to applyDelta.
  if (delta.size() < deltaformat::kHeaderSize || loadLe32(delta.data()) != deltaformat::kMagic) {
    *error = "not a database delta";
    return false;
  }
  if (loadLe32(delta.data() + 4) != deltaformat::kVersion) {
    *error = "a delta of an unknown format version";
    return false;
  }
  header->baseSha256 = hexText(delta.subspan(deltaformat::kBaseDigestOffset, 32));
  header->targetSha256 = hexText(delta.subspan(deltaformat::kTargetDigestOffset, 32));
  header->targetSize = loadLe64(delta.data() + deltaformat::kTargetSizeOffset);
  return true;
}

bool applyDelta(std::span<const uint8_t> baseFile, std::span<const uint8_t> delta,
                uint64_t maxTargetBytes, dbtools::EncodedFile* target, std::string* error) {
  DeltaHeader header;
  if (!readDeltaHeader(delta, &header, error)) return false;
  // Indexes mean nothing on another base, so the file must match exactly before any of them is
  // used.
  const std::string baseSha = sha256Hex(baseFile);
  if (baseSha != header.baseSha256) {
    *error = "the delta is for another base file (base SHA-256 " + header.baseSha256 + ")";
    return false;
  }
  // Refuses an oversized result from the header alone, before the base is parsed or the body
  // inflated.
  if (header.targetSize > maxTargetBytes) {
    *error = "the delta's result would be larger than the limit";
    return false;
  }
  const uint8_t* fixed = delta.data();
  const uint32_t baseCount = loadLe32(fixed + deltaformat::kBaseEntriesOffset);
  const uint32_t targetCount = loadLe32(fixed + deltaformat::kTargetEntriesOffset);
  const uint8_t encoding = fixed[deltaformat::kEncodingOffset];
  const uint8_t flags = fixed[deltaformat::kFlagsOffset];
  const uint32_t bodySize = loadLe32(fixed + deltaformat::kBodySizeOffset);
  const std::span<const uint8_t> packed = delta.subspan(deltaformat::kHeaderSize);
  // The result's entries are stored 12 bytes each, so its size bounds their count.
  if (encoding > deltaformat::kStoredBlocks || (flags & ~deltaformat::kCarriesCombinations) ||
      uint64_t{targetCount} * 12 > header.targetSize * dbformat::kMaxInflateRatio ||
      uint64_t{bodySize} > uint64_t{packed.size()} * dbformat::kMaxInflateRatio) {
    *error = "the delta is damaged: its header is inconsistent";
    return false;
  }
  DatabaseSections base;
  if (!readDatabaseSections(baseFile, &base, error)) return false;
  if (base.entries.size() != baseCount || !base.keysAscending) {
    *error = "the delta does not fit the base file's entries";
    return false;
  }
  std::vector<uint8_t> body;
  // With `whole` set, the packed body must end exactly at the end of the delta and pass zlib's
  // checksum.
  if (!inflateExactly(packed, bodySize, &body, true)) {
    *error = "the delta is damaged: its body does not inflate to its size";
    return false;
  }
  std::vector<DomainEntry> entries;
  std::vector<uint8_t> combinations;
  const bool carries = flags & deltaformat::kCarriesCombinations;
  if (!rebuildEntries(base.entries, body, targetCount, &entries, &combinations, carries, error)) {
    return false;
  }
  body = {};
  // A delta without the section means that it did not change, so the base's is taken over
  // unaltered.
  if (!carries) combinations.assign(base.combinationSection.begin(), base.combinationSection.end());
  // The header is cut off the front below, which needs at least that many bytes.
  if (combinations.size() < dbformat::kCombinationSectionHeaderSize) {
    *error = "the delta is damaged: its combination section is cut short";
    return false;
  }
  dbtools::RawDatabase db;
  db.entries = std::move(entries);
  dbtools::EncodeOptions options;
  options.stored = encoding == deltaformat::kStoredBlocks;
  options.level = options.stored ? 0 : encoding;
  dbtools::EncodedFile file = dbtools::encodeDatabasePieces(db, options);
  // The encoder was given entries alone, so its combination section is replaced by the exact bytes
  // from the delta or the base.
  file.combinationHeader.assign(combinations.begin(),
                                combinations.begin() + dbformat::kCombinationSectionHeaderSize);
  file.combinationPayload.assign(combinations.begin() + dbformat::kCombinationSectionHeaderSize,
                                 combinations.end());
  Sha256 hash;
  // Hashes the pieces in file order, so the file need not be joined into one buffer first.
  for (std::span<const uint8_t> piece : file.pieces()) hash.update(piece);
  // The final proof that the result is the target. If the encoder here compresses the same entries
  // to other bytes than the target has, the mismatch shows at this point, and *target stays
  // untouched.
  if (file.size() != header.targetSize || hash.finishHex() != header.targetSha256) {
    *error = "the delta's result does not match its target's SHA-256 and size";
    return false;
  }
  *target = std::move(file);
  return true;
}

}  // namespace urlskip::publish
