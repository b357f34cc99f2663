// The report as one self-contained HTML page.
//
// Everything is inline: styles, SVG charts and a small script that sorts tables when a column
// head is clicked. The page reads completely without the script, follows the reader's light or
// dark preference, and prints. A Content-Security-Policy allows nothing to be loaded and only
// the page's own script (by a nonce made for each page) to run, so the page never reaches the
// network.
//
// Every text from outside (log contents, file names, category names) goes through
// appendHtmlText, which makes it safe in element text and in quoted attribute values alike.
#ifndef URLSKIP_TOOLS_CLI_REPORT_REPORT_HTML_H_
#define URLSKIP_TOOLS_CLI_REPORT_REPORT_HTML_H_

#include <string>
#include <string_view>

#include "tools/cli/report/report_data.h"

namespace urlskip::cli::report {

// Appends `bytes` as HTML text: ill-formed UTF-8 becomes U+FFFD, control characters show as
// \xNN, and & < > " ' become character references.
void appendHtmlText(std::string& out, std::string_view bytes);

// The page. `generated` is shown as the page's time of making; `nonce` (letters and digits
// only) admits the page's own script.
std::string reportHtml(const ReportData& data, std::string_view generated, std::string_view nonce);

}  // namespace urlskip::cli::report

#endif  // URLSKIP_TOOLS_CLI_REPORT_REPORT_HTML_H_
