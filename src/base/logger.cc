/*
 * Keeps one process-wide host writer and passes each record to it once registration has finished.
 * The level filter, the writer slot and the registration state are shared atomics, so records take
 * no lock; the state is what publishes the logger to other threads.
 */
#include "src/base/logger.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace urlskip {
namespace {

enum : uint32_t { kNotRegistered = 0, kRegistering = 1, kRegistered = 2 };

std::atomic<HostLogWriter> hostLogWriter{nullptr};
std::atomic<uint32_t> loggerState{kNotRegistered};

// The registered logger holds only the address of the writer slot.
struct Logger {
  std::atomic<HostLogWriter>* writer;
};
Logger registeredLogger{nullptr};

void cpuPause() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

}  // namespace

std::atomic<uint8_t> maxLogLevel{0};

uint8_t hostLevelOf(LogLevel level) {
  switch (level) {
    case LogLevel::Error: return 5;
    case LogLevel::Warn: return 3;
    case LogLevel::Info: return 4;
    default: return 1;
  }
}

void registerLogger(HostLogWriter writer) {
  // Stored before the state check, so a later call still swaps the writer although it returns
  // early below.
  hostLogWriter.store(writer, std::memory_order_relaxed);
  maxLogLevel.store(static_cast<uint8_t>(LogLevel::Debug), std::memory_order_relaxed);
  uint32_t expected = kNotRegistered;
  if (!loggerState.compare_exchange_strong(expected, kRegistering, std::memory_order_acquire)) {
    // A failed exchange leaves the state it saw in `expected`; a caller that finds 1 spins until
    // the winner stores 2.
    while (expected == kRegistering) {
      cpuPause();
      expected = loggerState.load(std::memory_order_acquire);
    }
    return;  // the first registration stays in force
  }
  registeredLogger.writer = &hostLogWriter;
  // The release half pairs with the acquire load in outputLogRecord: a thread that reads 2 also
  // sees the pointer set above.
  loggerState.exchange(kRegistered, std::memory_order_acq_rel);
}

void outputLogRecord(LogLevel level, const char* /*target*/, const char* file, uint32_t line,
                     TextBuffer& text) {
  if (!logEnabled(level)) return;
  if (loggerState.load(std::memory_order_acquire) != kRegistered) return;
  const HostLogWriter writer = registeredLogger.writer->load(std::memory_order_relaxed);
  if (writer == nullptr) return;

  std::string_view fileText = file != nullptr ? std::string_view(file) : std::string_view();
  // "src/db/a.cc" becomes "a.cc"; "src\lib" has no '/' and stays whole.
  if (const size_t slash = fileText.rfind('/'); slash != std::string_view::npos) {
    fileText.remove_prefix(slash + 1);
  }
  InlineText<64> fileBuffer(fileText);
  writer(hostLevelOf(level), 0, fileBuffer.c_str(), nullptr, "", line, "%s", text.c_str());
}

}  // namespace urlskip
