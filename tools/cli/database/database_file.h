// The platform side of database_access.cc: how a database file, standard input and bytes
// already read are opened for reading. One implementation per platform:
// database_file_posix.cc, database_file_windows.cc.
#ifndef URLSKIP_TOOLS_CLI_DATABASE_DATABASE_FILE_H_
#define URLSKIP_TOOLS_CLI_DATABASE_DATABASE_FILE_H_

#include <string>
#include <string_view>

#include "src/base/result.h"
#include "src/port/platform_file.h"

namespace urlskip::cli {

// A descriptor reading `path`, or standard input for "-", in binary mode; -1 with errno set on
// failure, and *folder set when the failure is that `path` names a folder (the systems that
// open folders leave that to the caller's fstat).
int openInspectionInput(const std::string& path, bool* folder);

// Standard input as the module's platform layer reads a file: a duplicate of its descriptor
// (its handle on Windows).
Result<PlatformFile> standardInputFile();

// A temporary file holding `bytes`, positioned at its start, gone once closed.
Result<PlatformFile> temporaryFileWith(std::string_view bytes);

}  // namespace urlskip::cli

#endif  // URLSKIP_TOOLS_CLI_DATABASE_DATABASE_FILE_H_
