#include "src/url_host.h"

#include <gtest/gtest.h>

#include <string>

namespace urlskip {
namespace {

struct HostCase {
  const char* url;
  const char* host;
  uint32_t labelCount;
  size_t wwwLength;
};

void expectHost(const HostCase& c) {
  InlineText<256> workingCopy;
  Result<HostView> result = extractHost(c.url, workingCopy);
  ASSERT_TRUE(result.ok()) << c.url;
  EXPECT_EQ(result->host, c.host) << c.url;
  EXPECT_EQ(result->labelCount, c.labelCount) << c.url;
  EXPECT_EQ(result->wwwLength, c.wwwLength) << c.url;
}

TEST(ExtractHostTest, ReducesUrlsToTheirHost) {
  const HostCase cases[] = {
      {"FTP://WWW.Example.COM/Index.html", "www.example.com", 3, 4},
      {"example.com:81/x", "example.com", 2, 0},
      {"ftp://a.example.com:21/path.x", "a.example.com", 3, 0},
      {"user@www1.example.co.uk:99/", "www1.example.co.uk", 4, 5},
      // The user part before the '@' never reaches the host.
      {"user@example.com:99/", "example.com", 2, 0},
      // Only the first ':' is tried as a scheme; here it stands in the query.
      {"example.com/redirect?to=ftp://example.org/x", "example.org", 2, 0},
      {"example.com/a:b", "example.com", 2, 0},
      {"example.com?q=a.b", "example.com?q=a.b", 3, 0},
      {"example.com#a.b", "example.com#a.b", 3, 0},
      {"ftp:example.com", "ftp", 1, 0},
      {"ftp://", "", 1, 0},
      {"ftp:/", "ftp", 1, 0},
      {"ftp:///path", "", 1, 0},
      {"news:reader@example.com", "example.com", 2, 0},
      {"a@b@example.com", "example.com", 2, 0},
      {"www.example.com.", "www.example.com.", 4, 4},
      {"wwwxyzabc.example.com", "wwwxyzabc.example.com", 3, 0},
      {"x.y:z.com:80", "x.y:z.com", 2, 0},
      {"ftp://[::1]:80/", "[::1]", 1, 0},
      // Bytes of 0x80 and above, the backslash and ';' are ordinary host bytes.
      {"http://\xC3\x84x.example\\a;b/", "\xC3\x84x.example\\a;b", 2, 0},
  };
  for (const HostCase& c : cases) expectHost(c);
}

TEST(ExtractHostTest, CountsOnlyAFirstLabelOfWwwAndAtMostFiveMoreBytes) {
  const HostCase cases[] = {
      {"www.example.com", "www.example.com", 3, 4},
      {"www1.example.com", "www1.example.com", 3, 5},
      {"www-2.example.com", "www-2.example.com", 3, 6},
      {"wwwxyzab.example.com", "wwwxyzab.example.com", 3, 9},
      {"ww.example.com", "ww.example.com", 3, 0},
      {"www", "www", 1, 0},
      {"www.", "www.", 2, 4},
      {"a.www.example.com", "a.www.example.com", 4, 0},
      // A '@' starts the host afresh, so only the label after it counts.
      {"www.user@example.com", "example.com", 2, 0},
      {"user.x@www.example.com", "www.example.com", 3, 4},
      // Dots after a port mark are not counted, and the first counted dot decides.
      {"www:1.example.com", "www", 1, 0},
  };
  for (const HostCase& c : cases) expectHost(c);
}

TEST(ExtractHostTest, EmptyUrlIsTheOnlyFailure) {
  InlineText<256> workingCopy;
  Result<HostView> result = extractHost("", workingCopy);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), LookupErrorKind::EmptyUrl);
}

TEST(ExtractHostTest, LowerCasesTheWorkingCopyOnly) {
  const std::string url = "HtTp://WwW.ExAmPlE.cOm/PaTh";
  const std::string original = url;
  InlineText<256> workingCopy;
  Result<HostView> result = extractHost(url, workingCopy);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->host, "www.example.com");
  EXPECT_EQ(workingCopy.view(), "http://www.example.com/path");
  EXPECT_EQ(url, original);
  // Only A-Z change: '@' (0x40), '[' (0x5B) and bytes above 0x7F stay.
  result = extractHost("@Z[\xC3\x9C", workingCopy);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->host, "z[\xC3\x9C");
}

TEST(ExtractHostTest, ReusesTheWorkingCopy) {
  InlineText<256> workingCopy;
  ASSERT_TRUE(extractHost("http://first.example.com/long/path", workingCopy).ok());
  Result<HostView> result = extractHost("b.org", workingCopy);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->host, "b.org");
  EXPECT_EQ(workingCopy.view(), "b.org");
}

TEST(ExtractHostTest, UrlsOf256And257BytesBehaveTheSame) {
  const std::string prefix = "HTTP://WWW.Example.CO.UK/";
  for (const size_t size : {size_t{256}, size_t{257}}) {
    const std::string url = prefix + std::string(size - prefix.size(), 'P');
    ASSERT_EQ(url.size(), size);
    InlineText<256> workingCopy;
    Result<HostView> result = extractHost(url, workingCopy);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->host, "www.example.co.uk");
    EXPECT_EQ(result->labelCount, 4u);
    EXPECT_EQ(result->wwwLength, 4u);
    EXPECT_EQ(workingCopy.size(), size);
    EXPECT_EQ(workingCopy.onHeap(), size > 256) << size;
    // The host is a view into the working copy, wherever that is stored.
    EXPECT_GE(result->host.data(), workingCopy.data());
    EXPECT_LE(result->host.data() + result->host.size(), workingCopy.data() + workingCopy.size());
  }
}

}  // namespace
}  // namespace urlskip
