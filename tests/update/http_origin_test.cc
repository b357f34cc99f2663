// The HTTP client against a real nginx on 127.0.0.1: validators and conditional requests,
// status codes, bounded redirects, size limits and timeouts. Also shows that the test origin
// starts, serves its folder, logs each request and stops.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/nginx_origin.h"
#include "tests/support/temp_folder.h"
#include "tools/net/http_client.h"

namespace urlskip::net {
namespace {

using testing_support::HangServer;
using testing_support::NginxOrigin;
using testing_support::TempFolder;

constexpr char kServerConfig[] = R"(
    location = /loop { return 302 /loop; }
    location = /moved { return 301 /list.txt; }
    location = /to-file { return 302 file:///etc/passwd; }
    location = /busy { add_header Retry-After 7 always; return 503; }
)";

// Requests go to 127.0.0.1 only, whatever proxy the environment names.
void clearProxies() {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    ::unsetenv(name);
  }
}

class HttpOriginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (NginxOrigin::program().empty()) GTEST_SKIP() << "nginx is not installed";
    clearProxies();
    std::ofstream(root_.file("list.txt"), std::ios::binary) << "example.com\nexample.org\n";
    std::ofstream(root_.file("big.txt"), std::ios::binary) << std::string(100000, 'x');
    std::string error;
    ASSERT_TRUE(origin_.start(&error)) << error;
  }

  FetchRequest request(const std::string& path) const {
    FetchRequest r;
    r.url = origin_.url(path);
    r.totalTimeoutSeconds = 20;
    r.connectTimeoutSeconds = 5;
    return r;
  }

  TempFolder root_;
  NginxOrigin origin_{root_.path(), kServerConfig};
  HttpClient client_;
};

TEST_F(HttpOriginTest, ValidatorsMakeTheSecondRequestConditional) {
  std::string body;
  const FetchResult first = client_.fetch(request("/list.txt"), &body);
  ASSERT_TRUE(first.ok()) << first.reason;
  EXPECT_EQ(first.httpStatus, 200);
  EXPECT_EQ(body, "example.com\nexample.org\n");
  EXPECT_FALSE(first.etag.empty());
  EXPECT_FALSE(first.lastModified.empty());
  EXPECT_EQ(first.contentType, "text/plain");

  FetchRequest byTag = request("/list.txt");
  byTag.etag = first.etag;
  const FetchResult second = client_.fetch(byTag, &body);
  EXPECT_TRUE(second.notModified()) << second.reason;
  EXPECT_EQ(second.httpStatus, 304);
  EXPECT_TRUE(body.empty());

  FetchRequest byDate = request("/list.txt");
  byDate.lastModified = first.lastModified;
  EXPECT_TRUE(client_.fetch(byDate, &body).notModified());

  // A validator that would split the header line is not sent: the answer is whole.
  FetchRequest hostile = request("/list.txt");
  hostile.etag = first.etag + "\r\nX-Injected: 1";
  EXPECT_TRUE(client_.fetch(hostile, &body).ok());

  // Into a file, through a redirect.
  const std::string target = root_.file("copy");
  const FetchResult moved = client_.fetchToFile(request("/moved"), target);
  ASSERT_TRUE(moved.ok()) << moved.reason;
  EXPECT_EQ(moved.effectiveUrl, origin_.url("/list.txt"));

  const std::vector<std::string> log = origin_.requests();
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[0], "GET /list.txt 200 24");
  EXPECT_EQ(log[1], "GET /list.txt 304 0");
}

TEST_F(HttpOriginTest, FailuresNameTheirCause) {
  struct Case {
    const char* path;
    uint64_t maxBytes;
    FetchFailure failure;
    const char* reason;
    long status;
  };
  const Case cases[] = {
      {"/missing.txt", 1 << 20, FetchFailure::kHttpStatus, "HTTP 404", 404},
      {"/busy", 1 << 20, FetchFailure::kHttpStatus, "HTTP 503", 503},
      {"/loop", 1 << 20, FetchFailure::kNetwork, "redirect", 302},
      {"/to-file", 1 << 20, FetchFailure::kUsage, "", 302},
      {"/big.txt", 99999, FetchFailure::kTooLarge, "larger than the limit of 99999 bytes", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string body;
    FetchRequest r = request(c.path);
    r.maxBytes = c.maxBytes;
    const FetchResult result = client_.fetch(r, &body);
    EXPECT_TRUE(result.failed());
    EXPECT_EQ(result.failure, c.failure) << result.reason;
    EXPECT_NE(result.reason.find(c.reason), std::string::npos) << result.reason;
    EXPECT_EQ(result.httpStatus, c.status);
    EXPECT_TRUE(body.empty());
    EXPECT_FALSE(client_.fetchToFile(r, root_.file("out")).ok());
    EXPECT_FALSE(std::filesystem::exists(root_.file("out")));
  }
  std::string body;
  EXPECT_EQ(client_.fetch(request("/busy"), &body).retryAfter, "7");
}

TEST_F(HttpOriginTest, TimeoutsAndStoppedServers) {
  HangServer hang;
  std::string error;
  ASSERT_TRUE(hang.start(&error)) << error;
  FetchRequest r;
  r.url = hang.url("/list.txt");
  r.totalTimeoutSeconds = 1;
  std::string body;
  const auto start = std::chrono::steady_clock::now();
  const FetchResult result = client_.fetch(r, &body);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(result.failure, FetchFailure::kTimeout) << result.reason;
  EXPECT_NE(result.reason.find("timed out"), std::string::npos);

  const FetchRequest fromOrigin = request("/list.txt");
  origin_.stop();
  EXPECT_FALSE(origin_.running());
  const FetchResult refused = client_.fetch(fromOrigin, &body);
  EXPECT_EQ(refused.failure, FetchFailure::kNetwork) << refused.reason;
}

TEST_F(HttpOriginTest, ProxyVariablesAreHonoured) {
  // The origin stands in for a proxy: a request for another host reaches it in absolute form.
  ::setenv("http_proxy", origin_.url("").c_str(), 1);
  FetchRequest r;
  r.url = "http://lists.example.invalid/list.txt";
  r.totalTimeoutSeconds = 20;
  std::string body;
  const FetchResult result = client_.fetch(r, &body);
  clearProxies();
  ASSERT_TRUE(result.ok()) << result.reason;
  EXPECT_EQ(body, "example.com\nexample.org\n");
}

TEST(HttpsOriginTest, CertificatesAreAlwaysVerified) {
  if (NginxOrigin::program().empty()) GTEST_SKIP() << "nginx is not installed";
  clearProxies();
  TempFolder root;
  std::ofstream(root.file("list.txt")) << "example.com\n";
  const testing_support::ChildResult made =
      testing_support::runChild("/usr/bin/openssl",
                                {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                                 "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                                 "-keyout", root.file("key.pem"), "-out", root.file("cert.pem")},
                                "", "", 60);
  if (made.status != 0) GTEST_SKIP() << "openssl cannot make a certificate: " << made.err;
  NginxOrigin origin(root.path());
  origin.useTls(root.file("cert.pem"), root.file("key.pem"));
  std::string error;
  ASSERT_TRUE(origin.start(&error)) << error;
  HttpClient client;
  FetchRequest r;
  r.url = origin.url("/list.txt");
  r.totalTimeoutSeconds = 20;
  std::string body;
  const FetchResult result = client.fetch(r, &body);
  EXPECT_EQ(result.failure, FetchFailure::kNetwork) << result.reason;
  EXPECT_NE(result.reason.find("certificate"), std::string::npos) << result.reason;
  EXPECT_TRUE(body.empty());
  EXPECT_TRUE(origin.requests().empty() || origin.requests()[0].find(" 200 ") == std::string::npos);
}

}  // namespace
}  // namespace urlskip::net
