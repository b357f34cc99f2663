// Captures the core's log records as the host would receive them, for tests.
#ifndef URLSKIP_TESTS_SUPPORT_LOG_CAPTURE_H_
#define URLSKIP_TESTS_SUPPORT_LOG_CAPTURE_H_

#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "src/base/logger.h"

namespace urlskip::testing_support {

// Gathers log records in one process-wide list: the constructor registers a static writer, which
// appends under a mutex, and take() hands the list over. Instances share that list, so
// constructing or destroying one discards records another has not taken.
struct CapturedRecord {
  uint8_t hostLevel;
  std::string file;
  uint32_t line;
  std::string text;
  bool operator==(const CapturedRecord&) const = default;
};

class LogCapture {
 public:
  // Registers the capturing writer and starts with an empty record list.
  LogCapture() {
    std::lock_guard<std::mutex> lock(mutex());
    records().clear();
    registerLogger(&LogCapture::write);
  }
  // The writer stays registered, so later records still reach the static list until the next
  // constructor clears it.
  ~LogCapture() {
    std::lock_guard<std::mutex> lock(mutex());
    records().clear();
  }
  std::vector<CapturedRecord> take() {
    std::lock_guard<std::mutex> lock(mutex());
    std::vector<CapturedRecord> result;
    // Swapping leaves the list empty, so a second take() returns only newer records.
    result.swap(records());
    return result;
  }

 private:
  static std::mutex& mutex() {
    static std::mutex instance;
    return instance;
  }
  static std::vector<CapturedRecord>& records() {
    static std::vector<CapturedRecord> instance;
    return instance;
  }
  static void write(uint8_t hostLevel, uint32_t, const char* file, const char*, const char*,
                    uint32_t line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The format is not expanded: the first variadic argument is stored as the text and must be a
    // non-null C string.
    const char* text = va_arg(args, const char*);
    va_end(args);
    std::lock_guard<std::mutex> lock(mutex());
    records().push_back({hostLevel, file, line, text});
  }
};

}  // namespace urlskip::testing_support

#endif  // URLSKIP_TESTS_SUPPORT_LOG_CAPTURE_H_
