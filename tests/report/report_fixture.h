// A small access.log whose aggregates are known, against the sample database and its
// categories file, and a way to run `urlskip report` on it.
#ifndef URLSKIP_TESTS_REPORT_REPORT_FIXTURE_H_
#define URLSKIP_TESTS_REPORT_REPORT_FIXTURE_H_

#include <fstream>
#include <string>
#include <vector>

#include "tests/tools/tool_runner.h"

namespace urlskip::testing_support {

// Nine requests over three hours, one unreadable line (8). In the sample database
// google.com is search, webmail, business (descend), mail.google.com webmail,
// tracker-metrics.com ads and tracking, news.bbc.co.uk news, bad-downloads.net malware (and
// bit 127); unknown-site.com and other.example are not listed (other.example has no known
// suffix). Three requests are denied: two TCP_DENIED/403 by bob on 10.0.0.2, one 451.
inline const char kSmallLog[] =
    "1700000000.100    120 10.0.0.1 TCP_MISS/200 5000 GET http://www.google.com/search?q=x - "
    "HIER_DIRECT/1.2.3.4 text/html\n"
    "1700000010.200     80 10.0.0.1 TCP_HIT/200 1500 GET http://mail.google.com/inbox alice "
    "HIER_NONE/- text/html\n"
    "1700000020.300     50 10.0.0.2 TCP_DENIED/403 300 GET http://ads.tracker-metrics.com/pixel "
    "bob HIER_NONE/- text/html\n"
    "1700000030.400     50 10.0.0.2 TCP_DENIED/403 300 GET http://Tracker-Metrics.com/t bob "
    "HIER_NONE/- text/html\n"
    "1700003600.500    200 10.0.0.3 TCP_MISS/200 20000 GET http://news.bbc.co.uk/world - "
    "HIER_DIRECT/1.2.3.5 text/html\n"
    "1700003700.600    200 10.0.0.3 TCP_TUNNEL/200 7000 CONNECT unknown-site.com:443 - "
    "HIER_DIRECT/1.2.3.6 -\n"
    "1700003800.700    200 10.0.0.3 TCP_MISS/200 100 GET http://cdn.unknown-site.com/a.js - "
    "HIER_DIRECT/1.2.3.6 text/javascript\r\n"
    "this line is not an access.log line\n"
    "1700007300.800    200 10.0.0.1 TCP_MISS/451 0 GET http://bad-downloads.net/setup.exe - "
    "HIER_NONE/- -\n"
    "1700007400.900    200 10.0.0.4 TCP_MISS/200 900 GET http://other.example/x - "
    "HIER_DIRECT/1.2.3.7 text/html";  // no line end at the end

inline void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// `urlskip report` with the sample database and categories, then `extra`.
inline ToolResult runReport(std::vector<std::string> extra, const ToolOptions& options = {}) {
  std::vector<std::string> args = {"report",
                                   "--module",
                                   URLSKIP_MODULE_PATH,
                                   "--data",
                                   URLSKIP_SAMPLE_DATA,
                                   "--categories",
                                   URLSKIP_SAMPLE_CATEGORIES};
  args.insert(args.end(), extra.begin(), extra.end());
  return runUrlskip(args, options);
}

}  // namespace urlskip::testing_support

#endif  // URLSKIP_TESTS_REPORT_REPORT_FIXTURE_H_
