// Conversion between internationalised labels and their ASCII-compatible form (RFC 3492
// Punycode behind the "xn--" prefix). The suffix-table generator encodes rule texts with it;
// the database builder enters listed names in both forms, since hosts hand either.
//
// Labels are taken as they stand: no IDNA mapping (case folding, normalisation) is applied.
// Build-time code: it allocates with the standard library and is never on the check path.
// Pure functions; safe to call from any thread.
#ifndef URLSKIP_SRC_URL_PUNYCODE_H_
#define URLSKIP_SRC_URL_PUNYCODE_H_

#include <string>
#include <string_view>

namespace urlskip {

// Decodes strict UTF-8 (no overlong forms, surrogates or values above U+10FFFF) into code
// points. Returns false on malformed input.
bool decodeUtf8(std::string_view text, std::u32string& codePoints);

// The RFC 3492 encoding of `codePoints` (without the "xn--" prefix). Returns false on overflow.
bool encodePunycode(std::u32string_view codePoints, std::string& encoded);

// A dot-separated name with every label that has a byte of 0x80 or above replaced by "xn--"
// and its Punycode; ASCII labels stay as they are. Returns false on malformed UTF-8.
bool nameToAscii(std::string_view name, std::string& ascii);

// The RFC 3492 decoding of `encoded` (without the "xn--" prefix; ASCII only). Returns false on
// malformed input or overflow.
bool decodePunycode(std::string_view encoded, std::u32string& codePoints);

// A dot-separated name with every "xn--" label (any letter case of the prefix) decoded to
// UTF-8; other labels stay as they are. Returns false when a label does not decode to a code
// point sequence that encodes back to the same label.
bool nameToUnicode(std::string_view name, std::string& utf8);

}  // namespace urlskip

#endif  // URLSKIP_SRC_URL_PUNYCODE_H_
