// HttpClient: fetches one http://, https:// or file:// address into memory or into a file.
//
// Every request is bounded: TLS peers are always verified (there is no switch to turn that
// off), redirects are followed up to a count and only to http(s), the connection and the whole
// transfer have time limits, and a body larger than the request's byte limit is refused as soon
// as it passes the limit. Conditional requests send If-None-Match / If-Modified-Since from the
// validators the caller kept; the validators of the answer come back with the result. The
// usual proxy environment variables (http_proxy, https_proxy, no_proxy) apply. The User-Agent
// is "urlskip/VERSION".
//
// A result is ok (the body was received whole), not modified (the server answered 304) or
// failed, with a reason a user can read and the HTTP status when there was one. A failed
// download into a file leaves no file behind.
//
// One HttpClient per thread; requests on one client run one at a time.
#ifndef URLSKIP_TOOLS_NET_HTTP_CLIENT_H_
#define URLSKIP_TOOLS_NET_HTTP_CLIENT_H_

#include <cstdint>
#include <string>

namespace urlskip::net {

struct FetchRequest {
  std::string url;
  // Validators of the copy the caller holds; empty ones are not sent.
  std::string etag;          // sent as If-None-Match
  std::string lastModified;  // sent as If-Modified-Since (the server's own text)
  uint64_t maxBytes = uint64_t{1} << 30;
  long connectTimeoutSeconds = 30;
  long totalTimeoutSeconds = 600;
  long maxRedirects = 5;
  // Show "downloading LABEL: N MiB" on standard error, when it is a terminal, once the transfer
  // has taken two seconds.
  bool progress = false;
  std::string progressLabel;
};

enum class FetchOutcome { kOk, kNotModified, kFailed };

// Why a request failed, for callers that treat the causes differently.
enum class FetchFailure {
  kNone,
  kUsage,       // an address the client does not fetch (scheme, malformed)
  kNetwork,     // name resolution, connection, TLS, a transfer cut short
  kTimeout,     // the connection or the transfer took longer than allowed
  kHttpStatus,  // the server answered with a status of 400 or more (or another it cannot use)
  kTooLarge,    // the body passed the request's byte limit
  kLocal,       // the file could not be written
};

struct FetchResult {
  FetchOutcome outcome = FetchOutcome::kFailed;
  FetchFailure failure = FetchFailure::kNone;
  std::string reason;   // when failed: "HTTP 404", "timed out after 30 s", ...
  long httpStatus = 0;  // 0 for file:// and when no answer came
  // Of the final answer (after redirects); empty when the server sent none.
  std::string etag;
  std::string lastModified;
  std::string contentType;
  std::string retryAfter;
  std::string effectiveUrl;
  uint64_t bytes = 0;  // body bytes received

  bool ok() const { return outcome == FetchOutcome::kOk; }
  bool notModified() const { return outcome == FetchOutcome::kNotModified; }
  bool failed() const { return outcome == FetchOutcome::kFailed; }
};

class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // The body goes to *body (cleared first; left empty unless ok).
  FetchResult fetch(const FetchRequest& request, std::string* body);
  // The body goes to a new file at `path` (created with O_EXCL, mode 0600); on anything but ok
  // no file is left at `path`.
  FetchResult fetchToFile(const FetchRequest& request, const std::string& path);

  // "urlskip/VERSION".
  static const char* userAgent();

 private:
  // One transfer into *body, or into `fd` when body is null.
  FetchResult run(const FetchRequest& request, std::string* body, int fd);

  void* handle_ = nullptr;  // one CURL easy handle, reused so connections are kept
};

}  // namespace urlskip::net

#endif  // URLSKIP_TOOLS_NET_HTTP_CLIENT_H_
