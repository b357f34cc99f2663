/*
 * Makes text printable in one pass: printable ASCII and accepted UTF-8 sequences are copied, the
 * rest is written as escapes. A byte that starts no accepted sequence is escaped alone, and the
 * scan goes on at the next byte.
 */
#include "tools/dbtools/text_escape.h"

#include <cstdint>

namespace urlskip::dbtools {
namespace {

// The length of the well-formed UTF-8 sequence of a printable code point at text[i], or 0.
size_t printableUtf8Length(std::string_view text, size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  size_t length;
  uint32_t value;
  // The smallest value that needs this length. C0 AF decodes to 0x2F, below 0x80, and is refused
  // as overlong.
  uint32_t minimum;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  // Keeps a sequence cut off by the end of the text from being read past it.
  if (text.size() - i < length) return 0;
  for (size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    // Each following byte adds six bits: C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
    value = (value << 6) | (next & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  // C1 controls, and the bidirectional overrides that reorder what a terminal shows.
  if (value <= 0x9F || (value >= 0x202A && value <= 0x202E) ||
      (value >= 0x2066 && value <= 0x2069)) {
    return 0;
  }
  return length;
}

}  // namespace

std::string escapeText(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\\') {
      // Doubled so that a backslash in the input can't be mistaken for the start of an escape
      // written below.
      out += "\\\\";
      ++i;
    } else if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
      ++i;
    } else if (const size_t length = c >= 0x80 ? printableUtf8Length(text, i) : 0; length != 0) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
      ++i;
    }
  }
  return out;
}

std::string quoteText(std::string_view text) {
  std::string out = "'";
  out += escapeText(text);
  out.push_back('\'');
  return out;
}

}  // namespace urlskip::dbtools
