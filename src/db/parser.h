// parseDatabase: turns an open category database file into a CategoryDatabase, or rejects it.
//
// The parser reads the file once, front to back, through the platform layer's read-exactly
// primitive, and closes it before it returns on every path. It checks every fixed header field,
// checks each section's CRC-32 before inflating it, and requires each section to inflate to
// exactly its stated size. Rejections log one error record (target t_urlskip::database, file
// "src\database") except for I/O failures, which are returned without a record.
//
// Memory: a header field never makes the parser allocate more than the file can back. A
// compressed size beyond the bytes left in the file fails before its buffer is allocated (pipes
// are read in chunks that grow only as bytes arrive); a decompressed size that the compressed
// bytes cannot produce (deflate expands at most 1032:1) is never allocated, and its stream is
// run to its end through a small buffer to tell a corrupt stream from a short one.
//
// Speed: each payload is summed slice by slice as it is read, while its bytes are in cache. The
// domain entries inflate in one pass straight into the final table, whose layout is the stored
// record's, so nothing is staged or copied. When the table is larger than its payload (every
// real database), the table is allocated first, the payload is read into its tail and the
// entries inflate forward over it, always behind the unread input: the load then needs no
// memory beyond the final tables, zlib's state and a small staging buffer.
#ifndef URLSKIP_SRC_DB_PARSER_H_
#define URLSKIP_SRC_DB_PARSER_H_

#include <cstdint>

#include "src/db/category_database.h"
#include "src/port/platform_file.h"
#include "src/base/result.h"

namespace urlskip {

// The source lines of the parser's log records.
enum DatabaseLogLine : uint32_t {
  kLineInvalidFileMagic = 60,
  kLineInvalidFileVersion = 64,
  kLineInvalidUnpackType = 68,
  kLineInvalidDbMagic = 72,
  kLineInvalidCollectionMagic = 76,
  kLineInvalidDomainCrc = 91,
  kLineDomainDataTooSmall = 110,
  kLineInvalidKeyType = 114,
  kLineInvalidValueType = 118,
  kLineInvalidIdSize = 139,
  kLineInvalidCombinationCrc = 155,
};

// Takes ownership of `file` (open for reading, positioned at its start) and closes it.
// Errors: Io (reading or inflating failed), Unknown (a header, format or checksum rejected),
// DbInvalidIdSize (the combination id size is neither 2 nor 4).
Result<CategoryDatabase> parseDatabase(PlatformFile file);

}  // namespace urlskip

#endif  // URLSKIP_SRC_DB_PARSER_H_
