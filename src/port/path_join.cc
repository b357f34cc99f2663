/*
 * Builds the database path in the caller's buffer, growing it once before appending.
 */
#include "src/port/path_join.h"

namespace urlskip {

void joinDatabasePathPosix(std::string_view folder, TextBuffer& out) {
  // Counts a separator even if none follows: "/data" reserves 5 + 1 + 7 = 13.
  out.reserve(out.size() + folder.size() + 1 + kDatabaseFileName.size());
  out.append(folder);
  if (!folder.empty() && folder.back() != '/') out.append('/');
  out.append(kDatabaseFileName);
}

void joinDatabasePathWindows(std::string_view folder, TextBuffer& out) {
  out.reserve(out.size() + folder.size() + 1 + kDatabaseFileName.size());
  out.append(folder);
  // back() needs a non-empty text.
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') out.append('\\');
  out.append(kDatabaseFileName);
}

}  // namespace urlskip
