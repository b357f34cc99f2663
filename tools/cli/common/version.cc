#include "tools/cli/common/version.h"

#include <zlib.h>

#include "src/db/format.h"

#ifndef URLSKIP_VERSION
#error "URLSKIP_VERSION is set by the build"
#endif
#ifndef URLSKIP_SUFFIX_LIST_EDITION
#error "URLSKIP_SUFFIX_LIST_EDITION is set by the build"
#endif

namespace urlskip::cli {

std::string versionText() {
  std::string text = "urlskip " URLSKIP_VERSION "\n";
  text += "public suffix list edition " URLSKIP_SUFFIX_LIST_EDITION "\n";
  text += "zlib ";
  text += zlibVersion();
  text += "\n";
  text += "database file format version " + std::to_string(dbformat::kFileVersion) + "\n";
  return text;
}

}  // namespace urlskip::cli
