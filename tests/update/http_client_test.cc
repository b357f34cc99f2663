// The HTTP client over file:// addresses and refused schemes; its HTTP behaviour (validators,
// status codes, redirects, timeouts) is tested against a real server in http_origin_test.cc.
#include "tools/net/http_client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/temp_folder.h"

namespace urlskip::net {
namespace {

using testing_support::TempFolder;

void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(HttpClientFileTest, ReadsFileAddressesIntoMemoryAndFiles) {
  TempFolder folder;
  writeText(folder.file("list.txt"), "example.com\nexample.org\n");
  HttpClient client;
  FetchRequest request;
  request.url = "file://" + folder.file("list.txt");
  std::string body;
  const FetchResult inMemory = client.fetch(request, &body);
  ASSERT_TRUE(inMemory.ok()) << inMemory.reason;
  EXPECT_EQ(body, "example.com\nexample.org\n");
  EXPECT_EQ(inMemory.bytes, body.size());
  EXPECT_EQ(inMemory.httpStatus, 0);

  const std::string target = folder.file("copy");
  const FetchResult toFile = client.fetchToFile(request, target);
  ASSERT_TRUE(toFile.ok()) << toFile.reason;
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), body);
  struct stat info;
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // A second download into an existing path is refused: it never writes over a file.
  const FetchResult again = client.fetchToFile(request, target);
  EXPECT_TRUE(again.failed());
  EXPECT_EQ(again.failure, FetchFailure::kLocal);
}

TEST(HttpClientFileTest, FailuresLeaveNothingBehind) {
  TempFolder folder;
  writeText(folder.file("big.txt"), std::string(10000, 'x'));
  HttpClient client;

  struct Case {
    std::string url;
    uint64_t maxBytes;
    FetchFailure failure;
  };
  const Case cases[] = {
      {"file://" + folder.file("big.txt"), 9999, FetchFailure::kTooLarge},
      {"file://" + folder.file("missing.txt"), 1 << 20, FetchFailure::kNetwork},
      {"ftp://127.0.0.1/list.txt", 1 << 20, FetchFailure::kUsage},
      {"gopher://127.0.0.1/", 1 << 20, FetchFailure::kUsage},
      {"/plain/path", 1 << 20, FetchFailure::kUsage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    FetchRequest request;
    request.url = c.url;
    request.maxBytes = c.maxBytes;
    std::string body = "stale";
    const FetchResult result = client.fetch(request, &body);
    EXPECT_TRUE(result.failed());
    EXPECT_EQ(result.failure, c.failure) << result.reason;
    EXPECT_FALSE(result.reason.empty());
    EXPECT_TRUE(body.empty());
    const FetchResult toFile = client.fetchToFile(request, folder.file("out"));
    EXPECT_TRUE(toFile.failed());
    EXPECT_FALSE(std::filesystem::exists(folder.file("out")));
  }
  // Exactly at the limit is still whole.
  FetchRequest request;
  request.url = "file://" + folder.file("big.txt");
  request.maxBytes = 10000;
  std::string body;
  EXPECT_TRUE(client.fetch(request, &body).ok());
  EXPECT_EQ(body.size(), 10000u);
}

TEST(HttpClientFileTest, UserAgentNamesTheTool) {
  EXPECT_EQ(std::string(HttpClient::userAgent()).rfind("urlskip/", 0), 0u);
}

}  // namespace
}  // namespace urlskip::net
