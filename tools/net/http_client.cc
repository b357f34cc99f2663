/*
 * Runs one libcurl transfer per request and turns its outcome into a FetchResult. fetch and
 * fetchToFile choose the destination and both go through run, which resets the shared easy handle,
 * fills in a Transfer on its stack and hands libcurl a pointer to it. While curl_easy_perform
 * runs, the callbacks feed body bytes, header lines and progress into that Transfer. Afterwards
 * run reads the flags left there before it looks at libcurl's own code, because a callback that
 * stops a transfer appears to libcurl as a mere write error. The two public methods then remove
 * whatever a request that is not ok left behind.
 */
#include "tools/net/http_client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>

#ifndef URLSKIP_VERSION
#error "URLSKIP_VERSION is set by the build"
#endif

namespace urlskip::net {
namespace {

// Folds ASCII capitals in `text` alone, so `prefix` must be given in lower case: "HTTP/1.1"
// matches "http/", but a prefix "HTTP/" would match nothing. The locale plays no part.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Header lines arrive with their line end, so the back loses CR and LF as well as blanks: the
// value part " text/plain\r\n" becomes "text/plain". A value of blanks alone becomes empty.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// A validator is sent back only when it cannot add or split a header line.
bool safeHeaderValue(std::string_view value) {
  for (const char ch : value) {
    // Without the cast, a byte of 0x80 or more would be negative where char is signed and would be
    // refused as a control byte.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return false;
  }
  // An empty validator counts as unusable, which is how run leaves out the conditional header of a
  // caller that holds no copy.
  return !value.empty() && value.size() <= 1024;
}

std::string mebibytes(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

// The shown form of an address: control bytes escaped, so it cannot drive the terminal.
std::string shown(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

std::string quoted(std::string_view text) {
  std::string out(1, '\'');
  out += shown(text);
  out.push_back('\'');
  return out;
}

// One transfer's state, shared with libcurl's callbacks.
struct Transfer {
  // Needed inside write to ask for the status of the answer whose body is arriving.
  CURL* curl = nullptr;
  std::string* body = nullptr;  // memory transfers
  int fd = -1;                  // file transfers
  uint64_t maxBytes = 0;
  // Counts accepted body bytes and never passes maxBytes, so the subtraction in write cannot wrap.
  uint64_t bytes = 0;
  bool tooLarge = false;
  int writeErrno = 0;
  // The fields of the answer being received; a status line (a redirect's next answer) resets
  // them.
  std::string etag, lastModified, contentType, retryAfter;
  bool progress = false;
  bool shownProgress = false;
  std::string label;
  std::chrono::steady_clock::time_point start, lastShown;

  size_t write(const char* data, size_t size) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 300) return size;  // a 304's or an error page's body is not the body
    // Compares with the room left instead of adding, which could overflow. With a limit of 100 and
    // 90 bytes received, a chunk of 11 is refused whole, while one of 10 still fits. The bytes
    // counted are those after content decoding, so a small compressed answer cannot grow past the
    // limit.
    if (size > maxBytes - bytes) {
      tooLarge = true;
      return 0;  // aborts the transfer
    }
    bytes += size;
    if (body != nullptr) {
      body->append(data, size);
      return size;
    }
    const size_t total = size;
    // write may take fewer bytes than offered, so the loop goes on from where it stopped. A signal
    // before any byte was written is simply retried.
    while (size != 0) {
      const ssize_t written = ::write(fd, data, size);
      if (written < 0) {
        if (errno == EINTR) continue;
        // Saved at once, because later calls may change errno before run builds its message.
        writeErrno = errno;
        return 0;
      }
      data += written;
      size -= static_cast<size_t>(written);
    }
    return total;
  }

  void header(std::string_view line) {
    // With redirects, libcurl passes on the headers of each answer in turn. Clearing here keeps,
    // say, the ETag of a redirect from being reported as that of the final page.
    if (startsWithNoCase(line, "http/")) {
      etag.clear();
      lastModified.clear();
      contentType.clear();
      retryAfter.clear();
      return;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trimmed(line.substr(colon + 1));
    const auto is = [&](std::string_view wanted) {
      // The equal length turns the prefix test into a whole-name test, so "ETag" matches but
      // "ETag-Extra" does not.
      return name.size() == wanted.size() && startsWithNoCase(name, wanted);
    };
    if (is("etag")) {
      etag = value;
    } else if (is("last-modified")) {
      lastModified = value;
    } else if (is("content-type")) {
      contentType = value;
    } else if (is("retry-after")) {
      retryAfter = value;
    }
  }

  void showProgress(curl_off_t total, curl_off_t now) {
    const auto at = std::chrono::steady_clock::now();
    // Quiet for the first two seconds, then at most two updates a second, since libcurl calls back
    // far more often than a reader needs. lastShown starts at the clock's epoch.
    if (at - start < std::chrono::seconds(2) || at - lastShown < std::chrono::milliseconds(500)) {
      return;
    }
    lastShown = at;
    std::string line =
        "\r\033[Kdownloading " + label + ": " + mebibytes(static_cast<uint64_t>(now));
    // libcurl gives a total of 0 while the length is unknown, and then the amount received stands
    // alone.
    if (total > 0) line += " of " + mebibytes(static_cast<uint64_t>(total));
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    shownProgress = true;
  }

  void clearProgress() {
    // Goes back to the first column and erases the line, so that a later message does not start
    // behind leftover progress text.
    if (shownProgress) std::fputs("\r\033[K", stderr);
    shownProgress = false;
  }
};

size_t writeBody(char* data, size_t size, size_t count, void* user) {
  return static_cast<Transfer*>(user)->write(data, size * count);
}

size_t readHeader(char* data, size_t size, size_t count, void* user) {
  static_cast<Transfer*>(user)->header(std::string_view(data, size * count));
  return size * count;
}

int onProgress(void* user, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t,
               curl_off_t) {
  static_cast<Transfer*>(user)->showProgress(downloadTotal, downloaded);
  // Any other value returned here could make libcurl abort the transfer.
  return 0;
}

void initializeLibcurl() {
  // Clients may be created on several threads at once; call_once makes the later ones wait until
  // the global setup is done.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool fetchedScheme(std::string_view url) {
  return startsWithNoCase(url, "http://") || startsWithNoCase(url, "https://") ||
         startsWithNoCase(url, "file://");
}

}  // namespace

HttpClient::HttpClient() {
  initializeLibcurl();
  // May be null on failure. The constructor reports nothing, and run turns it into a kLocal
  // failure on each request.
  handle_ = curl_easy_init();
}

HttpClient::~HttpClient() {
  if (handle_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(handle_));
}

const char* HttpClient::userAgent() { return "urlskip/" URLSKIP_VERSION; }

FetchResult HttpClient::fetch(const FetchRequest& request, std::string* body) {
  body->clear();
  FetchResult result = run(request, body, -1);
  // Body bytes are appended as they arrive, so a transfer that breaks halfway has already left a
  // part in *body.
  if (!result.ok()) body->clear();
  return result;
}

FetchResult HttpClient::fetchToFile(const FetchRequest& request, const std::string& path) {
  // O_EXCL fails if anything already exists at the path, so the unlink at the end does not remove
  // a file that was there before this call.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    FetchResult result;
    result.failure = FetchFailure::kLocal;
    result.reason = "cannot create " + quoted(path) + ": " + std::strerror(errno);
    return result;
  }
  FetchResult result = run(request, nullptr, fd);
  // A full disk or an I/O error may show up only when the data is flushed, so an ok from run is
  // taken back if fsync or close fails.
  if (result.ok() && ::fsync(fd) != 0) {
    result.outcome = FetchOutcome::kFailed;
    result.failure = FetchFailure::kLocal;
    result.reason = "cannot write " + quoted(path) + ": " + std::strerror(errno);
  }
  // close comes first in the condition so that the descriptor is released after a failed transfer
  // too, while the earlier reason is kept.
  if (::close(fd) != 0 && result.ok()) {
    result.outcome = FetchOutcome::kFailed;
    result.failure = FetchFailure::kLocal;
    result.reason = "cannot write " + quoted(path) + ": " + std::strerror(errno);
  }
  // A 304 is not ok either, so the empty file created for it goes as well.
  if (!result.ok()) ::unlink(path.c_str());
  return result;
}

FetchResult HttpClient::run(const FetchRequest& request, std::string* body, int fd) {
  FetchResult result;
  if (handle_ == nullptr) {
    result.failure = FetchFailure::kLocal;
    result.reason = "the HTTP client could not start";
    return result;
  }
  if (!fetchedScheme(request.url)) {
    result.failure = FetchFailure::kUsage;
    result.reason = quoted(request.url) + " is not an http://, https:// or file:// address";
    return result;
  }
  CURL* curl = static_cast<CURL*>(handle_);
  // Drops the options of the previous request, including its pointers to a Transfer that no longer
  // exists, but keeps open connections for reuse.
  curl_easy_reset(curl);

  Transfer transfer;
  transfer.curl = curl;
  transfer.body = body;
  transfer.fd = fd;
  transfer.maxBytes = request.maxBytes;
  transfer.progress = request.progress && ::isatty(STDERR_FILENO) == 1;
  transfer.label = shown(request.progressLabel.empty() ? request.url : request.progressLabel);
  transfer.start = std::chrono::steady_clock::now();

  char errorText[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  if (safeHeaderValue(request.etag)) {
    // libcurl copies the string, so the temporary may go, but the list itself must live until the
    // transfer has ended.
    headers = curl_slist_append(headers, ("If-None-Match: " + request.etag).c_str());
  }
  if (safeHeaderValue(request.lastModified)) {
    headers = curl_slist_append(headers, ("If-Modified-Since: " + request.lastModified).c_str());
  }

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https,file");
  // A download that began over TLS stays on it: a redirect to plain http would hand the list
  // to anyone on the path.
  const bool overTls =
      request.url.size() >= 8 &&
      std::equal(request.url.begin(), request.url.begin() + 8, "https://",
                 [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
  // file is missing from both lists, so a server cannot redirect the client to a local file.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, overTls ? "https" : "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, request.maxRedirects);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, request.connectTimeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, request.totalTimeoutSeconds);
  // Keeps libcurl from using signals for its timeouts, which would not suit a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent());
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");  // whatever libcurl can decode
  // Lets libcurl refuse early when the announced length is too large. An answer without a length,
  // or one that grows when decoded, is caught by the count in Transfer::write.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxBytes));
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, readHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  if (transfer.progress) {
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  }

  const CURLcode code = curl_easy_perform(curl);
  transfer.clearProgress();
  curl_slist_free_all(headers);

  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  const char* effective = nullptr;
  curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
  const bool http = !startsWithNoCase(request.url, "file://");
  result.httpStatus = http ? status : 0;
  result.effectiveUrl = effective != nullptr ? effective : request.url;
  result.etag = transfer.etag;
  result.lastModified = transfer.lastModified;
  result.contentType = transfer.contentType;
  result.retryAfter = transfer.retryAfter;
  result.bytes = transfer.bytes;

  // libcurl does not fill the buffer for every error, hence the general text for the code as a
  // fallback.
  const std::string detail = errorText[0] != '\0' ? errorText : curl_easy_strerror(code);
  // These two tests come before the code is examined: a callback that returned 0 yields a write
  // error, which would otherwise be reported as kNetwork.
  if (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
    result.failure = FetchFailure::kTooLarge;
    result.reason = "larger than the limit of " + std::to_string(request.maxBytes) + " bytes";
  } else if (transfer.writeErrno != 0) {
    result.failure = FetchFailure::kLocal;
    result.reason = std::string("cannot write the download: ") + std::strerror(transfer.writeErrno);
  } else if (code == CURLE_OPERATION_TIMEDOUT) {
    result.failure = FetchFailure::kTimeout;
    result.reason = "timed out: " + shown(detail);
  } else if (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_URL_MALFORMAT) {
    // A redirect to a scheme that is not allowed, such as https to http, also ends here.
    result.failure = FetchFailure::kUsage;
    result.reason = shown(detail);
  } else if (code != CURLE_OK) {
    result.failure = FetchFailure::kNetwork;
    result.reason = shown(detail);
  } else if (http && status == 304) {
    result.outcome = FetchOutcome::kNotModified;
  } else if (http && (status < 200 || status >= 300)) {
    result.failure = FetchFailure::kHttpStatus;
    result.reason = "HTTP " + std::to_string(status);
    if (status >= 300 && status < 400) result.reason += " (redirect not followed)";
  } else {
    result.outcome = FetchOutcome::kOk;
  }
  return result;
}

}  // namespace urlskip::net
