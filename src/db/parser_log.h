// The database parser's log messages: one table of every record the parser writes.
//
// All records have level Error, target t_urlskip::database and file text "src\database"
// (kDatabaseTarget, kDatabaseFile). The line is the record's identifier for the host; the text
// is exactly what the host receives, followed, where noted, by the value as read from the file
// in decimal. I/O failures are returned without a record.
#ifndef URLSKIP_SRC_DB_PARSER_LOG_H_
#define URLSKIP_SRC_DB_PARSER_LOG_H_

#include "src/base/logger.h"

namespace urlskip::parser_log {

// The file header: each followed by the field's value.
inline constexpr LogMessage kInvalidFileMagic{60, "Invalid file magic: "};
inline constexpr LogMessage kInvalidFileVersion{64, "Invalid file version: "};
inline constexpr LogMessage kInvalidUnpackType{68, "Invalid unpack type: "};
inline constexpr LogMessage kInvalidDbMagic{72, "Invalid db magic: "};
inline constexpr LogMessage kInvalidCollectionMagic{76, "Invalid collection magic: "};

// The domain section.
inline constexpr LogMessage kInvalidDomainCrc{91, "Invalid crc32"};
inline constexpr LogMessage kDomainDataTooSmall{110, "Initialization data is too small."};
inline constexpr LogMessage kInvalidKeyType{114, "Invalid key type "};      // + the byte
inline constexpr LogMessage kInvalidValueType{118, "Invalid value type "};  // + the byte

// The combination section. The id size message is the text, the byte, then kInvalidIdSizeEnd.
inline constexpr LogMessage kInvalidIdSize{139, "Invalid combination id size "};
inline constexpr const char* kInvalidIdSizeEnd = ". Only 2 or 4 supported.";
inline constexpr LogMessage kInvalidCombinationCrc{155, "Invalid crc32 for combinations"};

}  // namespace urlskip::parser_log

#endif  // URLSKIP_SRC_DB_PARSER_LOG_H_
