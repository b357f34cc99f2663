/*
 * Makes arbitrary bytes showable in messages: printable characters stay, while controls,
 * bidirectional overrides and malformed UTF-8 appear as \xNN. escapeText walks the text and asks
 * decodeUtf8Step for each sequence that is not ASCII; the length of that step tells it how many
 * bytes to copy or escape before going on. quoteText puts the result in single quotes.
 */
#include "tools/dbtools/text_escape.h"

#include <cstdint>

namespace urlskip::dbtools {
namespace {

void escapeByte(std::string& out, unsigned char byte) {
  static const char kHex[] = "0123456789abcdef";
  out += "\\x";
  out.push_back(kHex[byte >> 4]);
  out.push_back(kHex[byte & 15]);
}

// C0 and C1 controls, and the bidirectional overrides that reorder what a terminal shows.
bool isShownEscaped(uint32_t code) {
  return code <= 0x9F || (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

}  // namespace

// Needs at < bytes.size(). For E2 82 AC the lead gives 2, the next byte makes it 0x82, and the
// last 0x20AC, with length 3.
Utf8Step decodeUtf8Step(std::string_view bytes, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  const uint8_t lead = byte(at);
  if (lead < 0x80) return {lead, 1, true};
  size_t length;
  uint8_t low = 0x80;  // the range of the second byte (Unicode Table 3-7)
  uint8_t high = 0xBF;
  uint32_t value;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // overlong below U+10000
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return {kReplacementCharacter, 1, false};
  }
  for (size_t i = 1; i < length; ++i) {
    if (at + i >= bytes.size()) return {kReplacementCharacter, i, false};
    const uint8_t next = byte(at + i);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) {
      // Covers only the bytes before the one that does not fit: E2 82 41 gives length 2, and the
      // 'A' is read afresh.
      return {kReplacementCharacter, i, false};
    }
    value = (value << 6) | (next & 0x3F);
  }
  return {value, length, true};
}

std::string escapeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Doubled, so a backslash in the input cannot pass for the start of an escape written here.
    if (c == '\\') {
      out += "\\\\";
      ++i;
    } else if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
      ++i;
    } else if (c < 0x80) {
      escapeByte(out, c);
      ++i;
    } else {
      // A printable code point stays; every byte of anything else is shown as \xNN.
      const Utf8Step step = decodeUtf8Step(text, i);
      // U+0085 is well formed but a control, so its two bytes come out as \xc2\x85.
      if (!step.wellFormed || isShownEscaped(step.code)) {
        for (size_t k = 0; k < step.length; ++k) {
          escapeByte(out, static_cast<unsigned char>(text[i + k]));
        }
      } else {
        out.append(text.substr(i, step.length));
      }
      // A step is at least 1 byte long, malformed or not, so the loop moves on.
      i += step.length;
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
