// The path of the database file inside a data folder: the folder text joined with "prsm.db".
//
// Both platforms' join rules are plain functions over texts, so each can be exercised anywhere;
// joinDatabasePath picks the rule of the platform the core is built for.
//  - POSIX: one '/' is appended unless the folder text is empty or already ends with '/'.
//  - Windows: one '\' is appended unless the folder text is empty or ends with '\' or '/'.
// An empty folder text yields the bare file name, resolved against the current directory.
// The result is appended to `out`; nothing else is normalised.
#ifndef URLSKIP_SRC_PORT_PATH_JOIN_H_
#define URLSKIP_SRC_PORT_PATH_JOIN_H_

#include <string_view>

#include "src/base/text_buffer.h"

namespace urlskip {

inline constexpr std::string_view kDatabaseFileName = "prsm.db";

void joinDatabasePathPosix(std::string_view folder, TextBuffer& out);
void joinDatabasePathWindows(std::string_view folder, TextBuffer& out);

inline void joinDatabasePath(std::string_view folder, TextBuffer& out) {
#if defined(_WIN32)
  joinDatabasePathWindows(folder, out);
#else
  joinDatabasePathPosix(folder, out);
#endif
}

}  // namespace urlskip

#endif  // URLSKIP_SRC_PORT_PATH_JOIN_H_
