// Deltas between two database files (layout: delta_format.h).
//
// The publisher reads both files' sections, finds the zlib level that reproduces the target's
// domain section (a file no level reproduces, such as one with trailing bytes or from another
// encoder, gets no delta), and encodes the changes: removed, changed and added entries, and the
// combination section when it changed. The encoder is deterministic: the same two files give
// the same delta bytes.
//
// A node applies a delta to the file it holds: the base must hash to the delta's base SHA-256,
// and the result is checked against the target SHA-256 and size before it is returned. Every
// count is checked against the bytes that carry it, so a damaged delta fails with a message and
// never makes the applier allocate more than its bytes and the stated sizes allow.
#ifndef URLSKIP_TOOLS_PUBLISH_DELTA_H_
#define URLSKIP_TOOLS_PUBLISH_DELTA_H_

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "src/db/domain_entry.h"
#include "tools/dbtools/database_encoder.h"

namespace urlskip::publish {

// A database file taken apart: its entries and the stored bytes of its sections.
struct DatabaseSections {
  std::vector<DomainEntry> entries;
  std::span<const uint8_t> domainPayload;       // compressed, as stored
  std::span<const uint8_t> combinationSection;  // header and payload, as stored
  size_t trailingBytes = 0;
  bool keysAscending = true;  // strictly
};

// Reads the sections of `file`, which must outlive *out. Checks sizes and checksums as the
// module's parser does (but not the combination payload's contents).
bool readDatabaseSections(std::span<const uint8_t> file, DatabaseSections* out, std::string* error);

// The encoding (0..9 zlib level, 10 stored blocks) at which the database encoder reproduces the
// file's domain section, or -1 when none does or the file cannot be rebuilt (trailing bytes,
// keys not strictly ascending).
int reproducingEncoding(const DatabaseSections& file);

// The domain section of `entries` compressed as `encoding` says.
std::vector<uint8_t> encodeDomainPayload(const std::vector<DomainEntry>& entries, int encoding);

struct DeltaSummary {
  size_t removed = 0;
  size_t changed = 0;
  size_t added = 0;
  bool combinationsChanged = false;
};

// The delta from `base` to `target` (the target reproduced at `encoding`). Fails when the base's
// keys are not strictly ascending. The entries the delta rebuilds are checked against the
// target's before it is returned.
bool encodeDelta(std::span<const uint8_t> baseFile, const DatabaseSections& base,
                 std::span<const uint8_t> targetFile, const DatabaseSections& target, int encoding,
                 std::vector<uint8_t>* delta, DeltaSummary* summary, std::string* error);

// What a delta names, read from its fixed part.
struct DeltaHeader {
  std::string baseSha256;
  std::string targetSha256;
  uint64_t targetSize = 0;
};
bool readDeltaHeader(std::span<const uint8_t> delta, DeltaHeader* header, std::string* error);

// Applies `delta` to `baseFile`; the result, whose SHA-256 and size are the delta's target's,
// goes to *target as the pieces of a file. `maxTargetBytes` bounds the result.
bool applyDelta(std::span<const uint8_t> baseFile, std::span<const uint8_t> delta,
                uint64_t maxTargetBytes, dbtools::EncodedFile* target, std::string* error);

}  // namespace urlskip::publish

#endif  // URLSKIP_TOOLS_PUBLISH_DELTA_H_
