#include "src/engine/public_api.h"

#include <chrono>
#include <cstdint>
#include <string_view>

#include "src/base/logger.h"
#include "src/base/lookup_error.h"
#include "src/base/report_limiter.h"
#include "src/base/text_buffer.h"
#include "src/base/utf8.h"
#include "src/engine/database_loader.h"
#include "src/engine/public_log.h"
#include "src/engine/url_lookup.h"
#include "src/port/standard_error.h"

namespace urlskip {
namespace {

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

// Contained failures are reported on standard error for whoever watches the process, but a
// host that sends a stream of bad URLs must not be slowed or stalled by it: at most a few lines
// a second are written, each only when the stream can take it at once, and the next line that
// is written says how many were left out.
constexpr uint32_t kReportBurst = 4;
constexpr uint64_t kReportWindowMillis = 1000;
ReportLimiter containedReports(kReportBurst, kReportWindowMillis);

uint64_t monotonicMillis() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

void reportOnStandardError(const ContainedFailure& failure) {
  const ReportLimiter::Decision decision = containedReports.admit(monotonicMillis());
  if (!decision.write) return;
  // Every piece is a static text or a number: nothing of the input is formatted.
  InlineText<256> line;
  line.append("urlskip: contained failure: ");
  line.append(std::string_view(failure.text));
  line.append(" (at ");
  line.append(std::string_view(failure.file));
  line.append(':');
  line.appendDecimal(static_cast<int64_t>(failure.line));
  line.append(')');
  if (decision.suppressedBefore != 0) {
    line.append(" (");
    line.appendDecimal(decision.suppressedBefore);
    line.append(" earlier reports suppressed)");
  }
  line.append('\n');
  if (!writeStandardErrorNow(line.view())) containedReports.notWritten(decision);
}

void reportContained(const ContainedFailure& failure, const LogMessage& record) {
  reportOnStandardError(failure);
  URLSKIP_LOG(LogLevel::Error, kPublicTarget, kPublicFile, record.line, record.text);
}

// Runs `body` inside the failure containment of the operation whose record line is given:
// a failure, or as a last resort any C++ exception, becomes one record and the answer false.
template <typename Body>
bool contained(const LogMessage& record, Body&& body) noexcept {
  ContainedFailure failure{};
  try {
    const BodyOutcome outcome = body();
    if (!outcome.hasFailed) return outcome.answer;
    failure = outcome.failure;
  } catch (...) {
    failure = URLSKIP_FAILURE(public_log::kException);
  }
  reportContained(failure, record);
  return false;
}

void logLookupError(const LookupError& error, const LogMessage& record) {
  if (!logEnabled(LogLevel::Error)) return;
  InlineText<256> text;
  appendLookupErrorText(error, text);
  URLSKIP_LOG(LogLevel::Error, kPublicTarget, kPublicFile, record.line, text.view());
}

}  // namespace

void restartContainedReports() { containedReports.restart(); }

}  // namespace urlskip

extern "C" {

bool createLookupEngine(LookupEngine* storage) {
  return urlskip::contained(urlskip::public_log::kCreateContained, [storage] {
    urlskip::createEngine(*storage);
    return urlskip::BodyOutcome::answered(true);
  });
}

bool destroyLookupEngine(LookupEngine* engine) {
  return urlskip::contained(urlskip::public_log::kDestroyContained, [engine] {
    urlskip::destroyEngine(*engine);
    return urlskip::BodyOutcome::answered(true);
  });
}

bool checkUrl(LookupEngine* engine, const CheckUrlRequest* request) {
  using namespace urlskip;
  return contained(public_log::kCheckContained, [engine, request] {
    // A host that hands no text gets a contained failure, not a crash.
    if (request->url == nullptr) return BodyOutcome::failed(URLSKIP_FAILURE(public_log::kUrlNull));
    const MeasuredText measured = measureText(request->url);
    const std::string_view url(request->url, measured.length);
    if (!measured.ascii && !isWellFormedUtf8(url)) {
      return BodyOutcome::failed(URLSKIP_FAILURE(public_log::kUrlNotUtf8));
    }

    LookupResult result;  // masks 0, domainValue 0xFFFFFFFF, the four bytes 0
    const Status status = lookupUrl(*engine, url, result);
    if (!status.ok()) logLookupError(status.error(), public_log::kCheckError);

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
  return contained(public_log::kReloadContained, [engine, folder] {
    if (folder == nullptr) return BodyOutcome::failed(URLSKIP_FAILURE(public_log::kPathNull));
    const MeasuredText measured = measureText(folder);
    const std::string_view path(folder, measured.length);
    if (!measured.ascii && !isWellFormedUtf8(path)) {
      return BodyOutcome::failed(URLSKIP_FAILURE(public_log::kPathNotUtf8));
    }
    const Status status = loadDatabase(*engine, path);
    if (!status.ok()) logLookupError(status.error(), public_log::kReloadError);
    return BodyOutcome::answered(status.ok());
  });
}

bool takeTrackedDomainCount(LookupEngine* engine, uint64_t* count) {
  *count = urlskip::takeTrackedCount(*engine);
  return true;
}

}  // extern "C"
