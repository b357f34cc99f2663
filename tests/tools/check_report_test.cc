#include "tools/cli/check/check_report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "src/db/domain_value.h"
#include "tools/cli/common/display_text.h"
#include "tools/cli/hosting/hosted_module.h"

namespace urlskip::cli {
namespace {

// Splits a table text into its lines (without their '\n').
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "every line ends in a newline";
  return lines;
}

CheckOutcome applied(uint32_t value, uint64_t low) {
  CheckOutcome outcome;
  outcome.ok = true;
  outcome.written = true;
  outcome.domainValue = value;
  outcome.resultKind = 4;
  outcome.categoryMaskLow = low;
  return outcome;
}

// A flag list too long for its column wraps after a comma onto lines that start in the same
// column; the categories stay in their column. Rows whose text fits are as they always were.
TEST(CheckReportTest, LongFlagListsKeepTheColumnsAligned) {
  const size_t categoriesColumn = linesOf(tableHeader(40))[0].find("CATEGORIES");
  const size_t domainColumn = linesOf(tableHeader(40))[0].find("DOMAIN VALUE");
  const uint32_t everyFlag = kMarkFlag | kDescendStrictFlag | kCategory127Flag | kHoldFlag |
                             kNoDescendFlag | kKind4Flag | kKeepParentFlag | kDescendFlag |
                             0xFF000000u | 1;
  for (const std::string url :
       {"example.com", "a-url-longer-than-the-url-column-is-wide.example/x"}) {
    const std::vector<std::string> lines =
        linesOf(tableCheckRow(url, 40, applied(everyFlag, (1u << 1) | (1u << 5))));
    ASSERT_GE(lines.size(), 3u) << url;
    const size_t shift = url.size() > 40 ? url.size() - 40 : 0;  // an overlong URL moves its row
    EXPECT_EQ(lines[0].find(" 1 5"), categoriesColumn + shift - 1) << lines[0];
    std::string flags =
        lines[0].substr(domainColumn + shift + 11, categoriesColumn - domainColumn - 11);
    for (size_t i = 1; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].find_first_not_of(' '), domainColumn + shift) << lines[i];
      EXPECT_LE(lines[i].size(), categoriesColumn + shift - 1) << lines[i];
      flags += lines[i].substr(domainColumn + shift);
    }
    while (flags.find(' ') != std::string::npos) flags.erase(flags.find(' '), 1);
    EXPECT_EQ(flags,
              "mark,descend-strict,category127,hold,no-descend,kind4,keep-parent,descend,"
              "0xFF000000");
  }
  EXPECT_EQ(tableCheckRow("short.com", 40, applied(kMarkFlag | 2, 1u << 3)),
            "short.com                                 true    4     0x00010002 mark"
            "                   3\n");
}

// The readable and JSON forms of text with plain, escaped and ill-formed parts.
TEST(CheckTextTest, RendersEveryKindOfByte) {
  const std::string bytes =
      "a b\x01z\x7F\xC2\x85\"q\\\xC3\xA9\xFF\xE2\x82"
      "end";
  std::string display;
  appendDisplayText(display, bytes);
  EXPECT_EQ(display,
            "a b\\x01z\\x7F\\x85\"q\\\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD"
            "end");
  EXPECT_EQ(displayWidth(bytes), 25u);
  std::string json;
  appendJsonString(json, bytes);
  EXPECT_EQ(json,
            "\"a b\\u0001z\x7F\xC2\x85\\\"q\\\\\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD"
            "end\"");
}

// Numbers in every digit count and hex digits in both cases: the JSON event and the table row
// of one outcome, each also appended after text that is already there.
TEST(CheckReportTest, NumbersMasksAndCategoriesInBothForms) {
  CheckOutcome outcome = applied(0x0000FEDC, 0xABCDEF);
  outcome.categoryMaskHigh = 0x8000001800000000u;
  const std::string categories = "0,1,2,3,5,6,7,8,10,11,14,15,16,17,19,21,23,99,100,127";
  const std::string json =
      "{\"event\":\"check\",\"url\":\"u\",\"ok\":true,\"written\":true,\"domainValue\":65244,"
      "\"resultKind\":4,\"valueFlag16\":0,\"reserved0\":0,\"reserved1\":0,"
      "\"categoryMaskLow\":\"0x0000000000abcdef\",\"categoryMaskHigh\":\"0x8000001800000000\","
      "\"categories\":[" +
      categories + "],\"log\":[]}\n";
  EXPECT_EQ(jsonCheckEvent("u", outcome, {}), json);
  std::string appended = "before\n";
  appendJsonCheckEvent(appended, "u", outcome, {});
  EXPECT_EQ(appended, "before\n" + json);

  std::string spaced = categories;
  for (char& c : spaced) c = c == ',' ? ' ' : c;
  for (const auto& [value, hex] : std::vector<std::pair<uint32_t, std::string>>{
           {0x0000FEDC, "0x0000FEDC"}, {0x00002468, "0x00002468"}, {0x00003579, "0x00003579"}}) {
    outcome.domainValue = value;
    const std::string row = "t.example" + std::string(33, ' ') + "true    4     " + hex +
                            std::string(24, ' ') + spaced + "\n";
    EXPECT_EQ(tableCheckRow("t.example", 40, outcome), row);
    appended = "before\n";
    appendTableCheckRow(appended, "t.example", 40, outcome);
    EXPECT_EQ(appended, "before\n" + row);
  }
}

// Printable ASCII is copied in runs tested eight bytes at a time: every byte that needs work
// must end the run wherever it sits in such a group, in both renderings and in the width.
TEST(CheckTextTest, EveryByteThatNeedsWorkIsFoundAtEveryPosition) {
  struct Case {
    char byte;
    std::string display;  // what the display text shows for it
    std::string json;     // what the JSON string holds for it
  };
  const std::vector<Case> cases = {
      {'\x00', "\\x00", "\\u0000"},
      {'\t', "\\x09", "\\t"},
      {'\x1F', "\\x1F", "\\u001f"},
      {' ', " ", " "},
      {'~', "~", "~"},
      {'\x7F', "\\x7F", "\x7F"},
      {'\x80', "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {'\xFF', "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {'"', "\"", "\\\""},
      {'\\', "\\", "\\\\"},
  };
  constexpr size_t kLength = 19;
  for (const Case& c : cases) {
    for (size_t at = 0; at < kLength; ++at) {
      std::string bytes(kLength, 'a');
      bytes[at] = c.byte;
      const std::string before(at, 'a');
      const std::string after(kLength - at - 1, 'a');
      SCOPED_TRACE(::testing::Message() << "byte " << static_cast<int>(c.byte) << " at " << at);
      std::string display;
      const size_t width = appendDisplayText(display, bytes);
      EXPECT_EQ(display, before + c.display + after);
      // Each control byte takes the four columns of its \xNN; anything else one.
      const size_t columns = c.display.size() == 4 ? 4 : 1;
      EXPECT_EQ(width, kLength - 1 + columns);
      EXPECT_EQ(displayWidth(bytes), width);
      std::string json;
      appendJsonString(json, bytes);
      EXPECT_EQ(json, "\"" + before + c.json + after + "\"");
    }
  }
}

// The tool's host allocator: a block of huge-page size is usable to its last byte and keeps its
// bytes when it grows; a size no rounding can serve is refused, never shortened.
TEST(ToolAllocatorTest, LargeBlocksAreWholeAndImpossibleSizesFail) {
  ToolAllocator allocator;
  constexpr size_t kSize = (size_t{3} << 20) + 5;
  auto* block = static_cast<unsigned char*>(allocator.Allocate(kSize));
  ASSERT_NE(block, nullptr);
  for (size_t i = 0; i < kSize; ++i) block[i] = static_cast<unsigned char>(i * 7);
  auto* grown = static_cast<unsigned char*>(allocator.Reallocate(block, 2 * kSize));
  ASSERT_NE(grown, nullptr);
  for (size_t i = 0; i < kSize; i += 4093) {
    ASSERT_EQ(grown[i], static_cast<unsigned char>(i * 7)) << i;
  }
  grown[2 * kSize - 1] = 1;
  uint64_t zero = 1;
  EXPECT_TRUE(allocator.Free(grown, zero));
  EXPECT_EQ(zero, 0u);
  for (const size_t size : {SIZE_MAX, SIZE_MAX - (size_t{1} << 20)}) {
    EXPECT_EQ(allocator.Allocate(size), nullptr) << size;
  }
}

}  // namespace
}  // namespace urlskip::cli
