#include "tools/cli/check_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/db/domain_value.h"
#include "tools/cli/check_text.h"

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

}  // namespace
}  // namespace urlskip::cli
