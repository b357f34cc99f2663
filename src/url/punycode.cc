/*
 * Translates dotted names between UTF-8 and the "xn--" ASCII form, one label at a time. Towards
 * ASCII, a label with a non-ASCII byte is decoded to code points and then encoded. Towards UTF-8,
 * an "xn--" label is decoded, encoded again and written out only if the two encodings agree.
 * Encoder and decoder step through the same code point, position and bias, so both must call adapt
 * at the same moments with the same arguments. Outputs are cleared first and filled on the way, so
 * a false return can leave a partial result.
 */
#include "src/url/punycode.h"

#include <cstdint>
#include <limits>

namespace urlskip {
namespace {

// The Punycode parameters of RFC 3492, section 5.
constexpr uint32_t kBase = 36;
constexpr uint32_t kTMin = 1;
constexpr uint32_t kTMax = 26;
constexpr uint32_t kSkew = 38;
constexpr uint32_t kDamp = 700;
constexpr uint32_t kInitialBias = 72;
constexpr uint32_t kInitialN = 0x80;

char encodeDigit(uint32_t digit) {
  return static_cast<char>(digit < 26 ? 'a' + digit : '0' + (digit - 26));
}

// Bias adaptation, RFC 3492 section 6.1.
uint32_t adapt(uint32_t delta, uint32_t pointCount, bool firstTime) {
  delta = firstTime ? delta / kDamp : delta / 2;
  delta += delta / pointCount;
  uint32_t k = 0;
  // The bound is 35 * 26 / 2 = 455, so the product 36 * delta in the return expression cannot
  // overflow.
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

// Takes both letter cases, so 'K' and 'k' are both 10, while encodeDigit writes lower case only.
int decodeDigit(char c) {
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= '0' && c <= '9') return c - '0' + 26;
  return -1;
}

// Expects a valid code point: decodePunycode has already refused surrogates and values above
// 0x10FFFF. For example, 0xFC becomes the bytes C3 BC.
void appendUtf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

bool decodeUtf8(std::string_view text, std::u32string& codePoints) {
  codePoints.clear();
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length;
    char32_t value;
    // The smallest value that needs this length; it exposes overlong forms, such as C0 AF, which
    // yields 0x2F, below 0x80.
    char32_t minimum;
    if (lead < 0x80) {
      codePoints.push_back(lead);
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
      return false;
    }
    // Must come before the continuation bytes are read, or a sequence cut off at the end would
    // index past the text.
    if (text.size() - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      value = (value << 6) | (next & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    codePoints.push_back(value);
    i += length;
  }
  return true;
}

// RFC 3492 section 6.3, for the whole input at once.
bool encodePunycode(std::u32string_view codePoints, std::string& encoded) {
  encoded.clear();
  constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();
  // Keeps handled + 1, a divisor below, from wrapping to 0.
  if (codePoints.size() >= kMax) return false;
  for (const char32_t c : codePoints) {
    if (c < kInitialN) encoded.push_back(static_cast<char>(c));
  }
  const auto basicCount = static_cast<uint32_t>(encoded.size());
  uint32_t handled = basicCount;
  if (basicCount > 0) encoded.push_back('-');

  uint32_t n = kInitialN;
  uint32_t delta = 0;
  uint32_t bias = kInitialBias;
  while (handled < codePoints.size()) {
    uint32_t next = kMax;
    // Finds the smallest code point not yet written. One exists, because handled is still short of
    // the input's size.
    for (const char32_t c : codePoints) {
      if (c >= n && c < next) next = c;
    }
    // Tested by division, before the multiplication below can wrap. For "bücher", five basic
    // characters are handled and next is 252, so delta becomes (252 - 128) * 6 = 744.
    if (next - n > (kMax - delta) / (handled + 1)) return false;
    delta += (next - n) * (handled + 1);
    n = next;
    for (const char32_t c : codePoints) {
      // Each smaller code point is one more position to pass; a delta of 0 after the increment
      // means it wrapped.
      if (c < n && ++delta == 0) return false;
      if (c != n) continue;
      uint32_t q = delta;
      for (uint32_t k = kBase;; k += kBase) {
        const uint32_t t = k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
        if (q < t) break;
        // In "bücher" the 'b' raises delta to 745. With bias 72 the thresholds are 1, 1 and 26,
        // giving digits 10, 21 and 0, hence "bcher-kva".
        encoded.push_back(encodeDigit(t + (q - t) % (kBase - t)));
        q = (q - t) / (kBase - t);
      }
      encoded.push_back(encodeDigit(q));
      bias = adapt(delta, handled + 1, handled == basicCount);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  return true;
}

bool nameToAscii(std::string_view name, std::string& ascii) {
  ascii.clear();
  std::u32string codePoints;
  std::string encoded;
  size_t start = 0;
  while (true) {
    const size_t dot = name.find('.', start);
    const std::string_view label =
        name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // An empty label counts as basic, so leading, doubled and trailing dots are kept.
    bool basic = true;
    for (const char c : label) basic = basic && static_cast<unsigned char>(c) < 0x80;
    if (basic) {
      ascii.append(label);
    } else {
      if (!decodeUtf8(label, codePoints) || !encodePunycode(codePoints, encoded)) return false;
      ascii.append("xn--");
      ascii.append(encoded);
    }
    if (dot == std::string_view::npos) return true;
    ascii.push_back('.');
    start = dot + 1;
  }
}

// RFC 3492 section 6.2.
bool decodePunycode(std::string_view encoded, std::u32string& codePoints) {
  codePoints.clear();
  constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();
  const size_t lastDash = encoded.rfind('-');
  size_t in = 0;
  if (lastDash != std::string_view::npos) {
    for (size_t i = 0; i < lastDash; ++i) {
      const auto c = static_cast<unsigned char>(encoded[i]);
      if (c >= 0x80) return false;
      codePoints.push_back(c);
    }
    in = lastDash + 1;
  }
  uint32_t n = kInitialN;
  uint32_t i = 0;
  uint32_t bias = kInitialBias;
  while (in < encoded.size()) {
    const uint32_t oldI = i;
    uint32_t w = 1;
    for (uint32_t k = kBase;; k += kBase) {
      // The digits ran out in the middle of a number; a digit below its threshold has to end each
      // one.
      if (in >= encoded.size()) return false;
      const int digit = decodeDigit(encoded[in++]);
      if (digit < 0) return false;
      const auto d = static_cast<uint32_t>(digit);
      if (d > (kMax - i) / w) return false;
      i += d * w;
      const uint32_t t = k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
      if (d < t) break;
      if (w > kMax / (kBase - t)) return false;
      w *= kBase - t;
    }
    const auto length = static_cast<uint32_t>(codePoints.size() + 1);
    // oldI is 0 only for the first insertion, since i is at least 1 after it; this matches the
    // encoder's handled == basicCount.
    bias = adapt(i - oldI, length, oldI == 0);
    if (i / length > kMax - n) return false;
    // i counts positions over all code points: for "bcher-kva" it is 745 and length is 6, so n
    // rises by 124 to 252 and the remainder 1 puts it after the 'b'.
    n += i / length;
    i %= length;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return false;
    codePoints.insert(codePoints.begin() + i, static_cast<char32_t>(n));
    ++i;
  }
  return true;
}

bool nameToUnicode(std::string_view name, std::string& utf8) {
  utf8.clear();
  std::u32string codePoints;
  std::string check;
  size_t start = 0;
  while (true) {
    const size_t dot = name.find('.', start);
    const std::string_view label =
        name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    const bool encodedLabel = label.size() > 4 && (label[0] == 'x' || label[0] == 'X') &&
                              (label[1] == 'n' || label[1] == 'N') && label[2] == '-' &&
                              label[3] == '-';
    if (!encodedLabel) {
      utf8.append(label);
    } else {
      const std::string_view body = label.substr(4);
      if (!decodePunycode(body, codePoints) || !encodePunycode(codePoints, check)) return false;
      // Only a canonical encoding names the label (so "xn--" labels with upper-case digits or
      // redundant forms are refused rather than entered under a second spelling).
      if (check.size() != body.size()) return false;
      bool nonBasic = false;
      for (const char32_t c : codePoints) nonBasic = nonBasic || c >= kInitialN;
      // "xn--abc-" decodes to "abc" and encodes back to "abc-", so the comparison alone would
      // accept a label that nameToAscii writes as plain "abc".
      if (!nonBasic) return false;
      for (size_t k = 0; k < body.size(); ++k) {
        // Only the label's side is lowered: "bcher-KVA" equals the re-encoded "bcher-kva", but
        // "Bcher-kva" does not match, because its 'B' is decoded and encoded back unchanged.
        const char lower =
            (body[k] >= 'A' && body[k] <= 'Z') ? static_cast<char>(body[k] + 32) : body[k];
        if (lower != check[k]) return false;
      }
      for (const char32_t c : codePoints) appendUtf8(c, utf8);
    }
    if (dot == std::string_view::npos) return true;
    utf8.push_back('.');
    start = dot + 1;
  }
}

}  // namespace urlskip
