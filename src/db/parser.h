// parseDatabase: turns an open category database file into a CategoryDatabase, or rejects it.
//
// The parser reads the file once, front to back, through the platform layer's read-exactly
// primitive, and closes it before it returns on every path. It checks every fixed header field,
// checks each section's CRC-32 before inflating it, and requires each section to inflate to
// exactly its stated size. Keys are neither sorted nor checked. Rejections log one record of
// src/db/parser_log.h, except I/O failures, which are returned without a record.
//
// Memory: a header field never makes the parser allocate more than the file's bytes can back
// (a compressed size beyond what the file holds, or a decompressed size beyond what deflate can
// expand the compressed bytes to, is never allocated). A table the allocator refuses fails the
// parse with Io(OutOfMemory) and leaves nothing behind; the process does not end.
//
// Thread-safety: parses on different threads share nothing but the logging facade.
#ifndef URLSKIP_SRC_DB_PARSER_H_
#define URLSKIP_SRC_DB_PARSER_H_

#include "src/base/result.h"
#include "src/db/category_database.h"
#include "src/port/platform_file.h"

namespace urlskip {

// Takes ownership of `file` (open for reading, positioned at its start) and closes it.
// Errors: Io (reading or inflating failed, or a table could not be allocated), Unknown (a
// header, format or checksum rejected), DbInvalidIdSize (the combination id size is neither 2
// nor 4).
Result<CategoryDatabase> parseDatabase(PlatformFile file);

}  // namespace urlskip

#endif  // URLSKIP_SRC_DB_PARSER_H_
