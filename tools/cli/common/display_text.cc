#include "tools/cli/common/display_text.h"

#include <cstdint>
#include <cstring>

namespace urlskip::cli {
namespace {

constexpr uint32_t kReplacement = 0xFFFD;
constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

// Decodes the code point at `bytes[at]`. Returns the number of bytes taken: the whole sequence
// when it is well-formed, else the length of its maximal subpart (at least 1) with `*code` set
// to U+FFFD.
size_t decode(std::string_view bytes, size_t at, uint32_t* code) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  const uint8_t lead = byte(at);
  if (lead < 0x80) {
    *code = lead;
    return 1;
  }
  size_t length;
  uint8_t low = 0x80;
  uint8_t high = 0xBF;
  uint32_t value;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    *code = kReplacement;
    return 1;
  }
  for (size_t i = 1; i < length; ++i) {
    if (at + i >= bytes.size()) {
      *code = kReplacement;
      return i;
    }
    const uint8_t next = byte(at + i);
    const uint8_t min = i == 1 ? low : 0x80;
    const uint8_t max = i == 1 ? high : 0xBF;
    if (next < min || next > max) {
      *code = kReplacement;
      return i;
    }
    value = (value << 6) | (next & 0x3F);
  }
  *code = value;
  return length;
}

void appendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

bool isControl(uint32_t code) { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

// The length of the run of printable ASCII (0x20 to 0x7E) at bytes[at...]: such bytes are
// shown as they are and one column wide each, so whole runs are copied at once. For JSON the
// run also stops at '"' and '\\'. Eight bytes are tested at a time; the word that holds the
// end of the run is finished byte by byte.
template <bool kJson>
size_t printableRun(std::string_view bytes, size_t at) {
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHighs = 0x8080808080808080u;
  const char* data = bytes.data();
  size_t end = at;
  while (end + 8 <= bytes.size()) {
    uint64_t word;
    std::memcpy(&word, data + end, sizeof word);
    // A byte below 0x20 borrows into its high bit; one above 0x7E has it set or sets it when 1
    // is added. Neither test misses a byte, so a clean word holds only printable bytes.
    uint64_t stops = ((word - 0x20 * kOnes) & ~word) | (word + kOnes) | word;
    if (kJson) {
      const uint64_t quote = word ^ (uint64_t{'"'} * kOnes);
      const uint64_t backslash = word ^ (uint64_t{'\\'} * kOnes);
      stops |= ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash);
    }
    if ((stops & kHighs) != 0) break;
    end += 8;
  }
  while (end < bytes.size()) {
    const auto byte = static_cast<uint8_t>(data[end]);
    if (byte < 0x20 || byte > 0x7E) break;
    if (kJson && (byte == '"' || byte == '\\')) break;
    ++end;
  }
  return end - at;
}

}  // namespace

void appendJsonString(std::string& out, std::string_view bytes) {
  out.push_back('"');
  for (size_t at = 0; at < bytes.size();) {
    if (const size_t run = printableRun<true>(bytes, at); run != 0) {
      out.append(bytes.data() + at, run);
      at += run;
      continue;
    }
    uint32_t code;
    at += decode(bytes, at, &code);
    switch (code) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (code < 0x20) {
          out += "\\u00";
          out.push_back(kLowerHex[code >> 4]);
          out.push_back(kLowerHex[code & 0xF]);
        } else {
          appendUtf8(out, code);
        }
    }
  }
  out.push_back('"');
}

size_t appendDisplayText(std::string& out, std::string_view bytes) {
  size_t width = 0;
  for (size_t at = 0; at < bytes.size();) {
    if (const size_t run = printableRun<false>(bytes, at); run != 0) {
      out.append(bytes.data() + at, run);
      width += run;
      at += run;
      continue;
    }
    uint32_t code;
    at += decode(bytes, at, &code);
    if (isControl(code)) {
      out += "\\x";
      out.push_back(kUpperHex[code >> 4]);
      out.push_back(kUpperHex[code & 0xF]);
      width += 4;
    } else {
      appendUtf8(out, code);
      width += 1;
    }
  }
  return width;
}

size_t printableAsciiPrefix(std::string_view bytes) { return printableRun<false>(bytes, 0); }

size_t displayWidth(std::string_view bytes) {
  size_t width = 0;
  for (size_t at = 0; at < bytes.size();) {
    if (const size_t run = printableRun<false>(bytes, at); run != 0) {
      width += run;
      at += run;
      continue;
    }
    uint32_t code;
    at += decode(bytes, at, &code);
    width += isControl(code) ? 4 : 1;
  }
  return width;
}

}  // namespace urlskip::cli
