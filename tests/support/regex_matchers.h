// ContainsRegex and MatchesRegex with the same extended syntax on every platform.
//
// GoogleTest's own regular expressions on Windows are a small subset (no character classes,
// counts, groups or alternatives), so there the matchers are std::regex (ECMAScript) ones;
// elsewhere they are GoogleTest's, which use POSIX extended expressions.
#ifndef URLSKIP_TESTS_SUPPORT_REGEX_MATCHERS_H_
#define URLSKIP_TESTS_SUPPORT_REGEX_MATCHERS_H_

#include <gmock/gmock.h>

#if defined(_WIN32)
#include <regex>
#include <string>
#endif

namespace urlskip::testing_support {

#if defined(_WIN32)
MATCHER_P(ContainsRegex, pattern, std::string("contains regular expression ") + pattern) {
  return std::regex_search(std::string(arg), std::regex(pattern));
}
MATCHER_P(MatchesRegex, pattern, std::string("matches regular expression ") + pattern) {
  return std::regex_match(std::string(arg), std::regex(pattern));
}
#else
using ::testing::ContainsRegex;
using ::testing::MatchesRegex;
#endif

}  // namespace urlskip::testing_support

#endif  // URLSKIP_TESTS_SUPPORT_REGEX_MATCHERS_H_
