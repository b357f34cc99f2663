// The report's aggregates as one JSON object (`urlskip report --json`), keys in this order:
//   {"inputs":[T...],"format":"squid"|"lines","since":N|null,"until":N|null,"top":N,
//    "totals":{"lines":N,"requests":N,"unreadableLines":N,"outsideTimeRange":N,
//              "distinctHosts":N,"distinctDomains":N,"categorizedRequests":N,
//              "categorizedShare":F,"blockedRequests":N,"blockedShare":F,"bytes":N,
//              "firstTime":N|null,"lastTime":N|null},
//    "categories":[{"category":N|null,"name":T|null,"requests":N,"bytes":N,"blocked":N}...],
//    "timeline":{"bucketSeconds":N,"series":[{"category":N|null,"name":T|null}...],
//                "buckets":[{"start":N,"requests":N,"counts":[N...],"other":N}...]},
//    "topDomains":[{"category":N,"name":T|null,"domains":[{"domain":T,"requests":N,
//                   "bytes":N,"hosts":N}...]}...],
//    "blockedDomains":[{"domain":T,"blocked":N,"requests":N,"hosts":N}...],
//    "uncategorizedDomains":[{"domain":T,"requests":N,"bytes":N,"hosts":N}...],
//    "clients":[{"client":T,"user":T|null,"blocked":N,"requests":N}...]   (with --clients)
//    "unreadable":[{"input":T,"line":N,"reason":T,"excerpt":T}...]}
// Times are seconds since 1970 (UTC); category null is "no category"; shares are 0 to 1 (0
// without requests). Ends with "\n".
#ifndef URLSKIP_TOOLS_CLI_REPORT_REPORT_JSON_H_
#define URLSKIP_TOOLS_CLI_REPORT_REPORT_JSON_H_

#include <string>

#include "tools/cli/report/report_data.h"

namespace urlskip::cli::report {

std::string reportJson(const ReportData& data);

}  // namespace urlskip::cli::report

#endif  // URLSKIP_TOOLS_CLI_REPORT_REPORT_JSON_H_
