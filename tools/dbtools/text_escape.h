// Escaping of outside bytes for messages on a terminal or in a log, and the tools' one UTF-8
// step decoder, which every rendering of outside text in the tools decodes with.
//
// Input names and lines reach error messages and summaries; printed raw, a control byte or an
// escape sequence in a list would act on the reader's terminal. escapeText keeps printable
// ASCII and well-formed UTF-8 of printable code points, and writes every other byte as \xNN
// (a backslash itself as \\). Pure function; safe from any thread.
#ifndef URLSKIP_TOOLS_DBTOOLS_TEXT_ESCAPE_H_
#define URLSKIP_TOOLS_DBTOOLS_TEXT_ESCAPE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace urlskip::dbtools {

inline constexpr uint32_t kReplacementCharacter = 0xFFFD;

// One step of decoding: the code point at a position and the bytes it takes.
struct Utf8Step {
  uint32_t code;  // kReplacementCharacter when the bytes are ill-formed
  size_t length;  // the whole sequence, or the length of its maximal subpart (at least 1)
  bool wellFormed;
};

// Decodes the code point at `bytes[at]` (at < bytes.size()) by the standard rules (no overlong
// forms, no surrogates, nothing above U+10FFFF). Ill-formed bytes are taken a maximal subpart
// at a time, as Unicode recommends for replacement.
Utf8Step decodeUtf8Step(std::string_view bytes, size_t at);

std::string escapeText(std::string_view text);

// escapeText in single quotes: 'text'.
std::string quoteText(std::string_view text);

}  // namespace urlskip::dbtools

#endif  // URLSKIP_TOOLS_DBTOOLS_TEXT_ESCAPE_H_
