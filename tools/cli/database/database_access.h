// How the commands reach a category database file: through the core's own parser (so they
// accept and reject exactly what the module does), with bounded reads for inspection, and with
// sentences a user can act on when a file is rejected.
//
//  - readInspectionBytes reads only what the header fields say the file holds (the headers and
//    both compressed payloads), never more than the file's bytes: a device that never ends
//    (/dev/zero) or a header that claims gigabytes costs at most what is actually there, and
//    trailing bytes of a stream are counted up to a cap only.
//  - parseDatabaseFile parses a path, or standard input for "-".
//  - explainRejection turns a parser error into a sentence about this file ("truncated at byte
//    N of M"), to be shown next to the system's own error text.
//
// Single-threaded use; parseDatabaseBytes runs one helper thread for the call's duration.
#ifndef URLSKIP_TOOLS_CLI_DATABASE_DATABASE_ACCESS_H_
#define URLSKIP_TOOLS_CLI_DATABASE_DATABASE_ACCESS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "src/base/lookup_error.h"
#include "src/base/result.h"
#include "src/db/category_database.h"
#include "src/port/platform_file.h"

namespace urlskip::cli {

struct InspectionBytes {
  std::string bytes;        // the file's first bytes, as far as the inspection reads
  uint64_t fileSize = 0;    // the whole file's size when known, else the bytes seen
  bool sizeKnown = false;   // a regular file: fileSize is exact
  bool moreBeyond = false;  // a stream with bytes past the cap that were not counted
};

// Reads the inspection's bytes of `path` ("-": standard input). On failure *error names the
// file and the cause.
bool readInspectionBytes(const std::string& path, InspectionBytes* out, std::string* error);

// Opens `path` ("-": standard input) as the module opens its database file.
Result<PlatformFile> openDatabaseFile(const std::string& path);
// Parses `path` ("-": standard input) with the module's parser.
Result<CategoryDatabase> parseDatabaseFile(const std::string& path);
// Parses bytes already read (as a pipe would deliver them).
Result<CategoryDatabase> parseDatabaseBytes(std::string_view bytes);

// The core's error text: "Io(Os { code: 2, ... })", "Unknown".
std::string lookupErrorText(const LookupError& error);

// A sentence on why `path` was rejected with `error`, from a bounded look at the file; empty
// when there is nothing to add to the error text.
std::string explainRejection(const std::string& path, const LookupError& error);
// The same from the inspection bytes of the file (readInspectionBytes).
std::string explainRejectionOf(const std::string& bytes, const LookupError& error);

// A path as messages show it: quoted, control bytes escaped (quotedText of display_text.h).
std::string quotedPath(std::string_view path);

}  // namespace urlskip::cli

#endif  // URLSKIP_TOOLS_CLI_DATABASE_DATABASE_ACCESS_H_
