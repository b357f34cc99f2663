#include "src/base/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace urlskip {
namespace {

TEST(Utf8Test, FollowsTheStandardRules) {
  const struct {
    std::string text;
    bool wellFormed;
  } cases[] = {
      {"", true},
      {"http://example.com/plain/ascii/longer/than/eight/bytes", true},
      {"caf\xC3\xA9", true},           // U+00E9
      {"\xE2\x82\xAC", true},          // U+20AC
      {"\xED\x9F\xBF", true},          // U+D7FF, just below the surrogates
      {"\xEE\x80\x80", true},          // U+E000, just above them
      {"\xF0\x90\x80\x80", true},      // U+10000
      {"\xF4\x8F\xBF\xBF", true},      // U+10FFFF
      {std::string("a\0b", 3), true},  // NUL is a code point (never seen via C texts)
      {"\xFF", false},
      {"\x80", false},      // stray continuation
      {"\xC0\xAF", false},  // overlong '/'
      {"\xC1\xBF", false},
      {"\xE0\x9F\xBF", false},      // overlong below U+0800
      {"\xF0\x8F\xBF\xBF", false},  // overlong below U+10000
      {"\xED\xA0\x80", false},      // U+D800
      {"\xED\xBF\xBF", false},      // U+DFFF
      {"\xF4\x90\x80\x80", false},  // U+110000
      {"\xF5\x80\x80\x80", false},
      {"\xC3", false},  // truncated at the end
      {"\xE2\x82", false},
      {"\xF0\x90\x80", false},
      {"\xE2\x82x", false},                // truncated by an ASCII byte
      {"abcdefg\xC3\xA9hijklmnop", true},  // a sequence across the word boundary
      {"abcdefgh\xC3", false},
      {"abcdefghijklmnop\xE2\x82\xACq\xFF", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isWellFormedUtf8(c.text), c.wellFormed) << ::testing::PrintToString(c.text);
  }
}

// The rules decoded code point by code point, as the reference for the word-wise scan.
bool referenceWellFormed(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length;
    uint32_t codePoint;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      codePoint = lead & 0x07;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto byte = static_cast<unsigned char>(text[i + k]);
      if ((byte & 0xC0) != 0x80) return false;
      codePoint = codePoint << 6 | (byte & 0x3F);
    }
    const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < smallest[length] || codePoint > 0x10FFFF) return false;
    if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return false;
    i += length;
  }
  return true;
}

TEST(Utf8DifferentialTest, AgreesWithACodePointDecoderOnGeneratedTexts) {
  // Mostly ASCII with a few bytes of every kind at every position, over lengths that cross
  // the 8- and 16-byte steps of the scan.
  const unsigned char kOddBytes[] = {0x80, 0xBF, 0xC0, 0xC2, 0xDF, 0xE0, 0xED, 0xEF,
                                     0xF0, 0xF4, 0xF5, 0xFF, 0x9F, 0xA0, 0x8F, 0x90};
  std::mt19937 random(7);
  size_t wellFormed = 0;
  for (int n = 0; n < 300000; ++n) {
    const size_t length = random() % 70;
    std::string text(length, 'a');
    const unsigned oddCount = random() % 4;
    for (unsigned k = 0; k < oddCount && length != 0; ++k) {
      text[random() % length] = static_cast<char>(kOddBytes[random() % std::size(kOddBytes)]);
    }
    // Valid sequences too, so that both answers occur at every position.
    if (random() % 2 == 0 && length >= 4) {
      const size_t at = random() % (length - 3);
      const char* const sequences[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                       "\xED\x9F\xBF", "\xF4\x8F\xBF\xBF"};
      const std::string sequence = sequences[random() % std::size(sequences)];
      text.replace(at, sequence.size(), sequence);
    }
    const bool expected = referenceWellFormed(text);
    wellFormed += expected;
    ASSERT_EQ(isWellFormedUtf8(text), expected) << ::testing::PrintToString(text);
  }
  EXPECT_GT(wellFormed, 30000u);
  EXPECT_LT(wellFormed, 270000u);
}

}  // namespace
}  // namespace urlskip
