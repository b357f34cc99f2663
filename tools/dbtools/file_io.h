// Whole-file reading and atomic writing for the database tools.
#ifndef URLSKIP_TOOLS_DBTOOLS_FILE_IO_H_
#define URLSKIP_TOOLS_DBTOOLS_FILE_IO_H_

#include <cstdint>
#include <string>
#include <vector>

namespace urlskip::dbtools {

// Reads a whole file. On failure returns false and describes it in *error.
bool readWholeFile(const std::string& path, std::string* contents, std::string* error);

// Writes `bytes` so that a reader of the folder sees either the old file or the whole new one:
// a temporary file in the same folder, written and flushed to disk, then renamed over `path`.
// On failure the temporary file is removed, `path` is untouched, and *error says why.
bool writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes,
                         std::string* error);

}  // namespace urlskip::dbtools

#endif  // URLSKIP_TOOLS_DBTOOLS_FILE_IO_H_
