// Escaping of outside bytes for messages on a terminal or in a log.
//
// Input names and lines reach error messages and summaries; printed raw, a control byte or an
// escape sequence in a list would act on the reader's terminal. escapeText keeps printable
// ASCII and well-formed UTF-8 of printable code points, and writes every other byte as \xNN
// (a backslash itself as \\). Pure function; safe from any thread.
#ifndef URLSKIP_TOOLS_DBTOOLS_TEXT_ESCAPE_H_
#define URLSKIP_TOOLS_DBTOOLS_TEXT_ESCAPE_H_

#include <string>
#include <string_view>

namespace urlskip::dbtools {

std::string escapeText(std::string_view text);

// escapeText in single quotes: 'text'.
std::string quoteText(std::string_view text);

}  // namespace urlskip::dbtools

#endif  // URLSKIP_TOOLS_DBTOOLS_TEXT_ESCAPE_H_
