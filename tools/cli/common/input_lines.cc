/*
 * Resolves the input named on the command line to a stream and words the refusal of an overlong
 * line, which the POSIX and Windows readers share.
 */
#include "tools/cli/common/input_lines.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "tools/cli/common/display_text.h"
#include "tools/cli/common/platform.h"
#include "tools/dbtools/line_reader.h"

namespace urlskip::cli {

std::string overlongLineText(size_t number) {
  return "line " + std::to_string(number) + " is longer than " +
         std::to_string(dbtools::kMaxLineLength) + " bytes";
}

InputFile::~InputFile() {
  if (owned_ && stream_ != nullptr) std::fclose(stream_);
}

bool InputFile::open(const std::string& path, std::string* error) {
  if (path == "-") {
    stream_ = stdin;
    owned_ = false;
    return true;
  }
  const std::string shown = quotedText(path);
  struct stat info;
  // On Linux fopen opens a folder and only the first read fails, so folders are caught here. When
  // stat itself fails, the open below supplies the cause through errno.
  if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    *error = "cannot read " + shown + ": it is a folder, not a file";
    return false;
  }
  stream_ = openFileForReading(path);
  if (stream_ == nullptr) {
    *error = "cannot open " + shown + ": " + std::strerror(errno);
    return false;
  }
  owned_ = true;
  return true;
}

}  // namespace urlskip::cli
