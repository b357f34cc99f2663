// The "did you mean" of the tool's usage errors: which known name a typo gets, and when none.
#include "tools/cli/common/suggestion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace urlskip::cli {
namespace {

TEST(SuggestionTest, EditDistanceCountsASwapOfNeighboursAsOneStep) {
  EXPECT_EQ(editDistance("", ""), 0u);
  EXPECT_EQ(editDistance("json", "json"), 0u);
  EXPECT_EQ(editDistance("jsno", "json"), 1u);
  EXPECT_EQ(editDistance("host", "hosts"), 1u);
  EXPECT_EQ(editDistance("dat", ""), 3u);
  EXPECT_EQ(editDistance("kitten", "sitting"), 3u);
}

TEST(SuggestionTest, OnlyACloseAndUnambiguousNameIsSuggested) {
  const std::vector<std::string_view> known = {"hosts", "list",  "level",    "categories",
                                               "json",  "names", "name-list"};
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"host", "hosts"},
      {"jsn", "json"},
      {"lvel", "level"},
      {"categoires", "categories"},
      {"cat", "categories"},  // the beginning of one name
      {"lis", "list"},
      {"x", ""},
      {"frobnicate", ""},
      {"nam", ""},  // begins two names and is one step from neither alone
      {"", ""},
  };
  for (const auto& [typed, expected] : cases) {
    EXPECT_EQ(closestName(typed, known), expected) << typed;
  }
  EXPECT_EQ(didYouMean("host", known, "--"), "; did you mean '--hosts'?");
  EXPECT_EQ(didYouMean("zzz", known, "--"), "");
}

}  // namespace
}  // namespace urlskip::cli
