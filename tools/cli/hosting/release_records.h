// The module's numeric release records in words: which operation wrote one and why, with its
// values named, instead of the six hex words a host log stores.
#ifndef URLSKIP_TOOLS_CLI_HOSTING_RELEASE_RECORDS_H_
#define URLSKIP_TOOLS_CLI_HOSTING_RELEASE_RECORDS_H_

#include <string>

#include "vorn/log.h"

namespace urlskip::cli {

// "ReloadDatabase: the reload failed (line 113)"; records of other sites are shown by their
// words.
std::string describeReleaseRecord(const Pellox::Log::Record& record);

// A release record's numbers as a host log stores them: "5 0000004D ... line 113 message ...".
std::string releaseRecordNumbers(const Pellox::Log::Record& record);

// A record as one line: text records as "error src\public:116  TEXT", release records
// decoded as above.
std::string describeRecord(const Pellox::Log::Record& record);

}  // namespace urlskip::cli

#endif  // URLSKIP_TOOLS_CLI_HOSTING_RELEASE_RECORDS_H_
