#include "src/engine/public_api.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "src/engine/database_loader.h"
#include "src/base/text_buffer.h"
#include "src/base/logger.h"
#include "src/base/lookup_error.h"
#include "src/engine/url_lookup.h"
#include "src/base/utf8.h"

namespace urlskip {
namespace {

// Source lines of the public operations' records (target kPublicTarget, file kPublicFile).
constexpr uint32_t kCreateContainmentLine = 34;
constexpr uint32_t kDestroyContainmentLine = 43;
constexpr uint32_t kCheckContainmentLine = 68;
constexpr uint32_t kCheckErrorLine = 89;
constexpr uint32_t kReloadContainmentLine = 108;
constexpr uint32_t kReloadErrorLine = 116;

#if defined(__FILE_NAME__)
#define URLSKIP_SOURCE_NAME __FILE_NAME__
#else
#define URLSKIP_SOURCE_NAME "public_api.cc"
#endif

// An internal failure: stops an operation's body and is contained at its boundary. It is a
// value, returned rather than thrown, and owns nothing.
struct ContainedFailure {
  const char* text;
  const char* file;
  int line;
};

#define URLSKIP_FAILURE(text) (ContainedFailure{(text), URLSKIP_SOURCE_NAME, __LINE__})

// What an operation's body answers: the boolean, or the failure that stopped it.
struct BodyOutcome {
  bool answer;
  bool hasFailed;
  ContainedFailure failure;

  static BodyOutcome answered(bool answer) { return {answer, false, {}}; }
  static BodyOutcome failed(ContainedFailure failure) { return {false, true, failure}; }
};

void reportContained(const ContainedFailure& failure, uint32_t operationLine) {
  std::fprintf(stderr, "urlskip: contained failure: %s (at %s:%d)\n", failure.text, failure.file,
               failure.line);
  URLSKIP_LOG(LogLevel::Error, kPublicTarget, kPublicFile, operationLine, "Any { .. }");
}

// Runs `body` inside the failure containment of the operation whose record line is given:
// a failure, or as a last resort any C++ exception, becomes one record and the answer false.
template <typename Body>
bool contained(uint32_t operationLine, Body&& body) noexcept {
  ContainedFailure failure{};
  try {
    const BodyOutcome outcome = body();
    if (!outcome.hasFailed) return outcome.answer;
    failure = outcome.failure;
  } catch (...) {
    failure = URLSKIP_FAILURE("an exception reached the operation's boundary");
  }
  reportContained(failure, operationLine);
  return false;
}

void logLookupError(const LookupError& error, uint32_t line) {
  if (!logEnabled(LogLevel::Error)) return;
  InlineText<256> text;
  appendLookupErrorText(error, text);
  URLSKIP_LOG(LogLevel::Error, kPublicTarget, kPublicFile, line, text.view());
}

}  // namespace
}  // namespace urlskip

extern "C" {

bool createLookupEngine(LookupEngine* storage) {
  return urlskip::contained(urlskip::kCreateContainmentLine, [storage] {
    urlskip::createEngine(*storage);
    return urlskip::BodyOutcome::answered(true);
  });
}

bool destroyLookupEngine(LookupEngine* engine) {
  return urlskip::contained(urlskip::kDestroyContainmentLine, [engine] {
    urlskip::destroyEngine(*engine);
    return urlskip::BodyOutcome::answered(true);
  });
}

bool checkUrl(LookupEngine* engine, const CheckUrlRequest* request) {
  using namespace urlskip;
  return contained(kCheckContainmentLine, [engine, request] {
    // A host that hands no text gets a contained failure, not a crash.
    if (request->url == nullptr) return BodyOutcome::failed(URLSKIP_FAILURE("url is null"));
    const std::string_view url(request->url, std::strlen(request->url));
    if (!isWellFormedUtf8(url)) return BodyOutcome::failed(URLSKIP_FAILURE("url shoulf be utf8"));

    LookupResult result;  // masks 0, domainValue 0xFFFFFFFF, the four bytes 0
    const Status status = lookupUrl(*engine, url, result);
    if (!status.ok()) logLookupError(status.error(), kCheckErrorLine);

    *request->domainValue = result.domainValue;
    *request->resultKind = result.resultKind;
    *request->valueFlag16 = result.valueFlag16;
    *request->reserved0 = result.reserved0;
    *request->reserved1 = result.reserved1;
    *request->categoryMaskLow = result.categoryMaskLow;
    *request->categoryMaskHigh = result.categoryMaskHigh;
    return BodyOutcome::answered(status.ok());
  });
}

bool reloadFromFolder(LookupEngine* engine, const char* folder) {
  using namespace urlskip;
  return contained(kReloadContainmentLine, [engine, folder] {
    if (folder == nullptr) return BodyOutcome::failed(URLSKIP_FAILURE("db path is null"));
    const std::string_view path(folder, std::strlen(folder));
    if (!isWellFormedUtf8(path)) {
      return BodyOutcome::failed(URLSKIP_FAILURE("db path should be utf8"));
    }
    const Status status = loadDatabase(*engine, path);
    if (!status.ok()) logLookupError(status.error(), kReloadErrorLine);
    return BodyOutcome::answered(status.ok());
  });
}

bool takeTrackedDomainCount(LookupEngine* engine, uint64_t* count) {
  *count = urlskip::takeTrackedCount(*engine);
  return true;
}

}  // extern "C"
