// The proxy helper's pure parts: request lines, the URL handed to the module, the decision and
// the reply line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/cli/squid/squid_helper_reply.h"
#include "tools/cli/squid/squid_helper_request.h"
#include "tools/cli/squid/squid_helper_url.h"
#include "tools/dbtools/category_names.h"

namespace urlskip::cli {
namespace {

// Follows one request through the helper in memory, with no proxy or module running.
// parseRequestLine splits a line into ID, URL and arguments, moduleUrl rewrites the URL field for
// the module, and decideReply with formatReply turns the outcome of a check into the reply line.
// The first tests call plain functions, two of them row by row through a table. The reply tests
// share a fixture that holds category names for only some of the numbers they use, so named and
// unnamed categories both reach the output.
TEST(SquidHelperRequest, ParsesLines) {
  struct Case {
    std::string line;
    bool hasId;
    std::string id;
    std::string url;
    std::vector<std::string> arguments;
    std::string error;
  };
  // An ID has at most 20 digits and stays text: 18446744073709551616 is one more than 64 unsigned
  // bits hold, yet it comes back unchanged. A last field of "-" is dropped from the arguments, and
  // runs of blanks or tabs make no empty ones. The NUL row passes its length, 13, because a
  // std::string built from a plain literal would end at the NUL.
  const Case cases[] = {
      {"http://a.example.com/", false, "", "http://a.example.com/", {}, ""},
      {"0 http://a.example.com/", true, "0", "http://a.example.com/", {}, ""},
      // IDs are tokens: leading zeros and long numbers are echoed as they came.
      {"007 http://a.example.com/ -", true, "007", "http://a.example.com/", {}, ""},
      {"18446744073709551616 x.example.com:443",
       true,
       "18446744073709551616",
       "x.example.com:443",
       {},
       ""},
      // 21 digits is not an ID; the field is taken as the URL.
      {"123456789012345678901 u", false, "", "123456789012345678901", {"u"}, ""},
      {"5 http://a.example.com/ 2 news%2Cads a%25b -",
       true,
       "5",
       "http://a.example.com/",
       {"2", "news,ads", "a%b"},
       ""},
      {"5\thttp://a.example.com/\t\t2 ", true, "5", "http://a.example.com/", {"2"}, ""},
      {"5 http://a.example.com/\r", true, "5", "http://a.example.com/", {}, ""},
      {"http://a.example.com/\r", false, "", "http://a.example.com/", {}, ""},
      {"", false, "", "", {}, "empty request line"},
      {"\r", false, "", "", {}, "empty request line"},
      {"   ", false, "", "", {}, "request line has no URL"},
      {"5", true, "5", "", {}, "request line has no URL"},
      {"5 ", true, "5", "", {}, "request line has no URL"},
      {std::string("5 http://a\0b/", 13), true, "5", "", {}, "request line holds a NUL byte"},
      {"\xff\xfe http://a/", false, "", "\xff\xfe", {"http://a/"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const HelperRequest request = parseRequestLine(c.line);
    EXPECT_EQ(request.hasId, c.hasId);
    // Compared as text, so a parser that turned 007 into 7 would fail here.
    EXPECT_EQ(request.id, c.id);
    EXPECT_EQ(request.url, c.url);
    EXPECT_EQ(request.arguments, c.arguments);
    // An empty error means the line was accepted. Where an ID was read before the fault, as in "5
    // ", the row expects both the ID and the error, so the reply can still carry the ID.
    EXPECT_EQ(request.error, c.error);
  }
}

// The second argument says the line was cut short. The blank after 12 proves that this field is
// complete, so it still counts as the ID.
TEST(SquidHelperRequest, TruncatedLineKeepsOnlyItsId) {
  HelperRequest request = parseRequestLine("12 http://a.example.com/aaaa", true);
  EXPECT_TRUE(request.hasId);
  EXPECT_EQ(request.id, "12");
  EXPECT_EQ(request.error, "request line too long");
  // Digits that fill the kept part may be the start of a longer field: no ID then.
  request = parseRequestLine("1234", true);
  EXPECT_FALSE(request.hasId);
  EXPECT_EQ(request.error, "request line too long");
}

// A percent sign and two hex digits of either case become one byte. The result is not decoded
// again: %25b gives %b, which stays.
TEST(SquidHelperRequest, PercentDecode) {
  EXPECT_EQ(percentDecode("a%25b%2c%2Cc"), "a%b,,c");
  // Neither part is an escape: zz is not hex and %4 lacks its second digit, so both stay as
  // written.
  EXPECT_EQ(percentDecode("%zz%4"), "%zz%4");
  EXPECT_EQ(percentDecode("%"), "%");
  // The expected value is built by count, since std::string("\0") would be empty. A NUL passes
  // this function, whereas moduleUrl leaves %00 escaped in a host.
  EXPECT_EQ(percentDecode("%00"), std::string(1, '\0'));
}

TEST(SquidHelperUrl, RewritesOnlyTheHostAndTheMissingScheme) {
  struct Case {
    std::string proxyUrl;
    std::string moduleUrl;
  };
  // Some expected values are split into two literals because a hex escape takes in every hex digit
  // that follows: "\xbc" directly before "cher" would be read as \xbcc.
  const Case cases[] = {
      {"http://b%c3%bccher.example/p",
       "http://b\xc3\xbc"
       "cher.example/p"},
      {"http://B%C3%BCcher.example:8080/a%20b?q=%C3%A4#%41",
       "http://B\xc3\xbc"
       "cher.example:8080/a%20b?q=%C3%A4#%41"},
      {"b%C3%BCcher.example:443",
       "https://b\xc3\xbc"
       "cher.example:443"},
      {"news.example.com:443", "https://news.example.com:443"},
      {"%5B::1%5D:443", "https://[::1]:443"},
      {"http://%5B::1%5D:8080/x", "http://[::1]:8080/x"},
      {"HTTP://Example.COM/%41", "HTTP://Example.COM/%41"},
      {"ftp://a%2Eexample.com/", "ftp://a.example.com/"},
      // User information is left alone; only what follows the last '@' is the host.
      {"http://us%65r@ho%73t.example/", "http://us%65r@host.example/"},
      {"http://a@b%40c@d%2Ecom/", "http://a@b%40c@d.com/"},
      // Escapes that would move the host's end or port, or are not text, stay.
      {"http://evil.com%2Fgood.example/", "http://evil.com%2Fgood.example/"},
      {"http://evil.com%2fgood.example/", "http://evil.com%2fgood.example/"},
      {"http://a%3A1.example/", "http://a%3A1.example/"},
      {"http://a%40b.example/", "http://a%40b.example/"},
      {"http://a%5Cb.example/", "http://a%5Cb.example/"},
      {"http://a%3Fb.example/", "http://a%3Fb.example/"},
      {"http://a%23b.example/", "http://a%23b.example/"},
      {"http://a%20b.example/", "http://a%20b.example/"},
      {"http://a%00b.example/", "http://a%00b.example/"},
      {"http://a%0Ab.example/", "http://a%0Ab.example/"},
      {"http://a%7Fb.example/", "http://a%7Fb.example/"},
      {"http://a%2525.example/", "http://a%2525.example/"},
      // Not an escape, or cut short at the host's end.
      {"http://a%zz.example/", "http://a%zz.example/"},
      {"http://a.example%4/x", "http://a.example%4/x"},
      {"http://a.example%c3", "http://a.example\xc3"},
      // Bytes that are not UTF-8 come out as they are; the caller checks.
      {"http://a%FF.example/", "http://a\xff.example/"},
      {"http://", "http://"},
      {"-", "https://-"},
      {"", "https://"},
      // One dot that ends the host name goes, also one that was escaped; only one.
      {"http://ads.example.com./x.", "http://ads.example.com/x."},
      {"http://ads.example.com.:8080/", "http://ads.example.com:8080/"},
      {"ads.example.com.:443", "https://ads.example.com:443"},
      {"http://u.@ads.example.com%2E?a.", "http://u.@ads.example.com?a."},
      {"http://ads.example.com../", "http://ads.example.com./"},
      {"http://ads.example.com.#", "http://ads.example.com#"},
      {"http://./", "http://./"},
      {"%5B::1.%5D:443", "https://[::1.]:443"},
      // A scheme must start with a letter and is followed by "://".
      {"1http://a.example/", "https://1http://a.example/"},
      {"a+b.c-d://h%41/", "a+b.c-d://hA/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proxyUrl);
    EXPECT_EQ(moduleUrl(c.proxyUrl), c.moduleUrl);
  }
}

class SquidHelperReply : public ::testing::Test {
 protected:
  // Categories 13, 22 and 99 get no name here, so messages show them as bare numbers. If parsing
  // fails, the assertion ends SetUp and gtest does not run the test body.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(names_.parse("2 news\n17 filesharing\n19 gambling\n", "names", &error)) << error;
  }
  // The settings carry the addresses of the block list and the names. A braced list written at the
  // call lives until the end of the full expression, which covers decideReply. An empty list
  // selects categorising, where a completed check gives OK.
  HelperReply decide(const CheckOutcome& outcome, const std::vector<unsigned>& block,
                     FailurePolicy onError = FailurePolicy::Allow) {
    return decideReply(outcome, {&block, onError, &names_});
  }
  static CheckOutcome checked(std::vector<unsigned> categories) {
    CheckOutcome outcome;
    outcome.checked = true;
    outcome.categories = std::move(categories);
    return outcome;
  }
  // The failure code ends up in the log value and the failure text in the message.
  static CheckOutcome failed() {
    CheckOutcome outcome;
    outcome.failureCode = "NotUtf8";
    outcome.failure = "the URL is not UTF-8";
    return outcome;
  }
  dbtools::CategoryNames names_;
};

TEST_F(SquidHelperReply, CategoriseOnly) {
  HelperReply reply = decide(checked({2, 17}), {});
  reply.hasId = true;
  reply.id.assign(1, '7');  // not `= "7"`: GCC 12 warns falsely (-Wrestrict)
  EXPECT_EQ(formatReply(reply),
            "7 OK urlskip_cats=2,17 tag=urlskip_categorised log=categorised:2,17 "
            "message=\"categories 2 (news), 17 (filesharing)\"\n");
  // Without categories the urlskip_cats key is left out altogether, and the log shows "-" in its
  // place.
  EXPECT_EQ(formatReply(decide(checked({}), {})),
            "OK tag=urlskip_categorised log=categorised:- message=\"no category\"\n");
  EXPECT_EQ(formatReply(decide(checked({99}), {})),
            "OK urlskip_cats=99 tag=urlskip_categorised log=categorised:99 "
            "message=\"category 99\"\n");
}

TEST_F(SquidHelperReply, BlockList) {
  // Of 2, 13 and 19 only 19 is on the block list, so the message names it alone, while
  // urlskip_cats and the log keep all three.
  EXPECT_EQ(formatReply(decide(checked({2, 13, 19}), {19, 22})),
            "OK urlskip_cats=2,13,19 tag=urlskip_blocked log=blocked:2,13,19 "
            "message=\"blocked: category 19 (gambling)\"\n");
  EXPECT_EQ(formatReply(decide(checked({2, 13}), {19, 22})),
            "ERR urlskip_cats=2,13 tag=urlskip_allowed log=allowed:2,13 "
            "message=\"not blocked: categories 2 (news), 13\"\n");
  EXPECT_EQ(formatReply(decide(checked({}), {19})),
            "ERR tag=urlskip_allowed log=allowed:- message=\"not blocked: no category\"\n");
}

TEST_F(SquidHelperReply, FailurePolicyPassesOrRefusesInBothWays) {
  // allow: the request passes (ERR: the block ACL does not match; OK: `deny !ACL` does not).
  EXPECT_FALSE(decide(failed(), {19}, FailurePolicy::Allow).ok);
  EXPECT_TRUE(decide(failed(), {}, FailurePolicy::Allow).ok);
  // Deny mirrors allow: with a block list OK makes the block ACL match, and without one ERR makes
  // `deny !ACL` match. Both refuse the request.
  EXPECT_TRUE(decide(failed(), {19}, FailurePolicy::Deny).ok);
  EXPECT_FALSE(decide(failed(), {}, FailurePolicy::Deny).ok);
  EXPECT_EQ(formatReply(decide(failed(), {19}, FailurePolicy::Allow)),
            "ERR tag=urlskip_unchecked log=unchecked:NotUtf8 message=\"cannot check the URL: "
            "the URL is not UTF-8 (allowed by the failure policy)\"\n");
  EXPECT_TRUE(decide(failed(), {}).categories.empty());
}

// Tag and log are written without quotes, so blanks, quotes and equals signs in them become
// underscores. The message is quoted: quotes and backslashes gain a backslash, and control
// characters become blanks. The blank, CR and LF before "next" therefore come out as three blanks.
TEST_F(SquidHelperReply, ValuesCannotBreakTheLine) {
  HelperReply reply;
  reply.hasId = true;
  reply.id.assign(1, '1');
  reply.tag = "a b\"c";
  reply.log = "x=y z";
  reply.message =
      "say \"hi\"\\ \r\nnext\x01"
      "line";
  EXPECT_EQ(formatReply(reply),
            "1 ERR tag=a_b_c log=x_y_z message=\"say \\\"hi\\\"\\\\   next line\"\n");
}

}  // namespace
}  // namespace urlskip::cli
