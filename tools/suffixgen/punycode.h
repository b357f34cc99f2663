// Conversion of rule labels in other scripts to their ASCII-compatible form (RFC 3492 Punycode
// behind the "xn--" prefix), as the suffix table stores them.
//
// Only encoding is needed: the table is built from UTF-8 rule texts and never decoded. The
// input is taken as it stands (the list's rules are already normalised and lower-case); no
// IDNA mapping is applied.
#ifndef URLSKIP_TOOLS_SUFFIXGEN_PUNYCODE_H_
#define URLSKIP_TOOLS_SUFFIXGEN_PUNYCODE_H_

#include <string>
#include <string_view>

namespace urlskip::suffixgen {

// Decodes strict UTF-8 (no overlong forms, surrogates or values above U+10FFFF) into code
// points. Returns false on malformed input.
bool decodeUtf8(std::string_view text, std::u32string& codePoints);

// The RFC 3492 encoding of `codePoints` (without the "xn--" prefix). Returns false on overflow.
bool encodePunycode(std::u32string_view codePoints, std::string& encoded);

// A dot-separated name with every label that has a byte of 0x80 or above replaced by "xn--"
// and its Punycode; ASCII labels stay as they are. Returns false on malformed UTF-8.
bool nameToAscii(std::string_view name, std::string& ascii);

}  // namespace urlskip::suffixgen

#endif  // URLSKIP_TOOLS_SUFFIXGEN_PUNYCODE_H_
