#include "src/url/url_host.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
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
  // The copy holds the host alone; the rest of the URL is never copied.
  EXPECT_EQ(workingCopy.view(), "www.example.com");
  EXPECT_EQ(result->host.data(), workingCopy.data());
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

TEST(ExtractHostTest, OnlyAHostOfMoreThan256BytesMovesTheCopyToTheHeap) {
  const std::string prefix = "HTTP://WWW.Example.CO.UK/";
  const struct {
    std::string url;
    std::string host;
    bool onHeap;
  } cases[] = {
      {prefix + std::string(256 - prefix.size(), 'P'), "www.example.co.uk", false},
      {prefix + std::string(257 - prefix.size(), 'P'), "www.example.co.uk", false},
      {"http://" + std::string(252, 'A') + ".COM/", std::string(252, 'a') + ".com", false},
      {"http://" + std::string(253, 'A') + ".COM/", std::string(253, 'a') + ".com", true},
  };
  for (const auto& c : cases) {
    InlineText<256> workingCopy;
    Result<HostView> result = extractHost(c.url, workingCopy);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->host, c.host);
    EXPECT_EQ(workingCopy.view(), c.host);
    EXPECT_EQ(workingCopy.onHeap(), c.onHeap) << c.host.size();
    // The host is the working copy, wherever that is stored.
    EXPECT_EQ(result->host.data(), workingCopy.data());
  }
}

// The host rules applied byte by byte, as the reference for the windowed scan.
struct ReferenceHost {
  std::string copy;
  std::string host;
  uint32_t labelCount;
  size_t wwwLength;
};

ReferenceHost referenceExtract(const std::string& url) {
  ReferenceHost out{url, "", 1, 0};
  for (char& c : out.copy) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const std::string& text = out.copy;
  size_t rest = 0;
  const size_t colon = text.find(':');
  if (colon != std::string::npos && colon + 3 <= text.size() && text[colon + 1] == '/' &&
      text[colon + 2] == '/') {
    rest = colon + 3;
  }
  size_t hostStart = rest;
  size_t i = rest;
  bool portMarked = false;
  size_t portMark = 0;
  for (; i < text.size() && text[i] != '/'; ++i) {
    if (text[i] == '@') {
      hostStart = i + 1;
      portMarked = false;
      out.labelCount = 1;
      out.wwwLength = 0;
    } else if (text[i] == ':') {
      portMarked = true;
      portMark = i;
    } else if (text[i] == '.' && !portMarked && ++out.labelCount == 2) {
      const size_t length = i + 1 - hostStart;
      if (length >= 4 && length <= 9 && text.compare(hostStart, 3, "www") == 0) {
        out.wwwLength = length;
      }
    }
  }
  out.host = text.substr(hostStart, (portMarked ? portMark : i) - hostStart);
  return out;
}

TEST(ExtractHostTest, AgreesWithAByteByByteReferenceOnGeneratedUrls) {
  // Few distinct bytes, most of them the ones the scan acts on, over lengths that cross the
  // 16-byte windows in every way; some URLs start with a scheme.
  const char kAlphabet[] = {'a', 'W', 'w', 'Z', 'A', '[', '`',
                            '.', '.', ':', '/', '@', '1', '\xC3'};
  const char* const kStarts[] = {"", "", "http://", "Https://", "ftp:/", "www.", "WWW.", "x://@"};
  std::mt19937 random(20240611);
  InlineText<256> workingCopy;
  for (int n = 0; n < 200000; ++n) {
    std::string url = kStarts[random() % std::size(kStarts)];
    const size_t length = random() % (n % 10 == 0 ? 300 : 48);
    // Mostly letters, so that windows without any scanned byte occur too.
    const bool sparse = random() % 2 == 0;
    for (size_t i = 0; i < length; ++i) {
      const size_t pick = random() % (sparse ? 40 : std::size(kAlphabet));
      url += pick < std::size(kAlphabet) ? kAlphabet[pick] : static_cast<char>('a' + pick % 26);
    }
    if (url.empty()) continue;
    const ReferenceHost expected = referenceExtract(url);
    Result<HostView> result = extractHost(url, workingCopy);
    ASSERT_TRUE(result.ok()) << url;
    ASSERT_EQ(result->host, expected.host) << url;
    ASSERT_EQ(result->labelCount, expected.labelCount) << url;
    ASSERT_EQ(result->wwwLength, expected.wwwLength) << url;
    ASSERT_EQ(workingCopy.view(), expected.host) << url;
    // The two halves find the same host, with the span taken from the caller's text.
    const HostSpan span = locateHost(url);
    InlineText<256> secondCopy;
    const HostView halves = lowerCasedHost(url, span, secondCopy);
    ASSERT_EQ(halves.host, expected.host) << url;
    ASSERT_EQ(secondCopy.view(), expected.host) << url;
    ASSERT_EQ(halves.labelCount, expected.labelCount) << url;
    ASSERT_EQ(halves.wwwLength, expected.wwwLength) << url;
    ASSERT_EQ(span.end - span.start, expected.host.size()) << url;
  }
}

}  // namespace
}  // namespace urlskip
