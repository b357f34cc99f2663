// Text rendering for `urlskip check`: showing arbitrary bytes safely.
//
// URLs and record texts may hold any bytes. Both renderings decode UTF-8 by the standard rules
// and replace each ill-formed part (a maximal subpart, as Unicode recommends) by U+FFFD.
//  - appendJsonString writes a JSON string literal (quotes included); control characters are
//    escaped.
//  - appendDisplayText writes text for a terminal; C0 and C1 control characters and DEL are
//    shown as \xNN so a URL cannot move the cursor or change the terminal's state.
// quotedText is appendDisplayText's form in single quotes, as messages show a name or a path.
// displayWidth counts the code points appendDisplayText would produce (for column alignment).
#ifndef URLSKIP_TOOLS_CLI_COMMON_DISPLAY_TEXT_H_
#define URLSKIP_TOOLS_CLI_COMMON_DISPLAY_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace urlskip::cli {

void appendJsonString(std::string& out, std::string_view bytes);
// appendJsonString of `text` when `present`, else JSON's null.
void appendJsonTextOrNull(std::string& out, std::string_view text, bool present);
// Returns the columns it appended: displayWidth(bytes).
size_t appendDisplayText(std::string& out, std::string_view bytes);
size_t displayWidth(std::string_view bytes);
std::string quotedText(std::string_view bytes);
// The length of the leading run of printable ASCII (0x20 to 0x7E), which appendDisplayText
// copies as it is, one column per byte.
size_t printableAsciiPrefix(std::string_view bytes);

}  // namespace urlskip::cli

#endif  // URLSKIP_TOOLS_CLI_COMMON_DISPLAY_TEXT_H_
