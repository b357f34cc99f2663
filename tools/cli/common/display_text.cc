#include "tools/cli/common/display_text.h"

#include <cstdint>
#include <cstring>

#include "tools/dbtools/text_escape.h"

namespace urlskip::cli {
namespace {

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

// The tools' one UTF-8 step decoder; ill-formed parts come back as U+FFFD.
size_t decode(std::string_view bytes, size_t at, uint32_t* code) {
  const dbtools::Utf8Step step = dbtools::decodeUtf8Step(bytes, at);
  *code = step.code;
  return step.length;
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

void appendJsonTextOrNull(std::string& out, std::string_view text, bool present) {
  if (present) {
    appendJsonString(out, text);
  } else {
    out += "null";
  }
}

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

std::string quotedText(std::string_view bytes) {
  std::string out = "'";
  appendDisplayText(out, bytes);
  out += "'";
  return out;
}

}  // namespace urlskip::cli
