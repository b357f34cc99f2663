// The version report of `urlskip --version` and of every command's --version: the tool's
// version, the public suffix list edition its suffix table was generated from, the zlib it runs
// with, and the database file format version it reads.
#ifndef URLSKIP_TOOLS_CLI_COMMON_VERSION_H_
#define URLSKIP_TOOLS_CLI_COMMON_VERSION_H_

#include <string>

namespace urlskip::cli {

std::string versionText();

}  // namespace urlskip::cli

#endif  // URLSKIP_TOOLS_CLI_COMMON_VERSION_H_
