#include "src/engine/public_api.h"

#include <bit>
#include <chrono>
#include <cstdint>
#include <cstring>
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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The length of a NUL-terminated text and whether its bytes are all ASCII, found in one pass;
// a text that is not all ASCII still has its UTF-8 form checked in full.
struct MeasuredText {
  size_t length;
  bool ascii;
};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define URLSKIP_BYTE_EXACT_READS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define URLSKIP_BYTE_EXACT_READS 1
#endif
#endif

#if defined(__SSE2__) && !defined(URLSKIP_BYTE_EXACT_READS)
// Reads 16-byte blocks at 16-byte aligned addresses: a block never crosses a page, so nothing
// is read from a page that holds none of the text. (Sanitizers check each read against the
// object, so their builds take the byte-exact way below.)
MeasuredText measureText(const char* text) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(text);
  // The block that holds the text's first byte, found from its address's low bits.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  const char* block = reinterpret_cast<const char*>(address & ~uintptr_t{15});
  uint32_t inFront = ~uint32_t{0} << (address & 15);  // the block's bytes that are the text's
  uint32_t highSeen = 0;
  for (;;) {
    const __m128i bytes = _mm_load_si128(reinterpret_cast<const __m128i*>(block));
    const uint32_t zeros =
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128()))) &
        inFront;
    const uint32_t high = static_cast<uint32_t>(_mm_movemask_epi8(bytes)) & inFront;
    if (zeros != 0) {
      const int end = std::countr_zero(zeros);
      highSeen |= high & ((uint32_t{1} << end) - 1);
      return {static_cast<size_t>(block + end - text), highSeen == 0};
    }
    highSeen |= high;
    block += 16;
    inFront = ~uint32_t{0};
  }
}
#else
MeasuredText measureText(const char* text) {
  size_t length = 0;
  unsigned char highSeen = 0;
  for (; text[length] != '\0'; ++length) highSeen |= static_cast<unsigned char>(text[length]);
  return {length, highSeen < 0x80};
}
#endif

void logLookupError(const LookupError& error, const LogMessage& record) {
  if (!logEnabled(LogLevel::Error)) return;
  InlineText<256> text;
  appendLookupErrorText(error, text);
  URLSKIP_LOG(LogLevel::Error, kPublicTarget, kPublicFile, record.line, text.view());
}

}  // namespace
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
    const std::string_view path(folder, std::strlen(folder));
    if (!isWellFormedUtf8(path)) {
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
