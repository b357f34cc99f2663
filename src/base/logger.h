// The core's logging facade and its logger.
//
// Core code writes records with a level, a target, a source file text, a line and a text. One
// process-wide filter, `maxLogLevel`, decides which levels pass: a record below it costs one
// comparison and formats nothing (URLSKIP_LOG tests the level before it builds the text).
// Records that pass are handed to `hostLogWriter` (the shell's log entry) with the host's level
// number, the file text after its last '/', the line, and the text passed as the one argument
// of a "%s" format, so no character of the text is read as a directive.
//
// Registration happens once per process: a state word goes 0 (none) -> 1 (in progress) -> 2
// (registered). Later registrations set the writer and the level again but keep the first
// registration. Before registration records are dropped.
//
// Buffers: a record's text stays inline up to 1023 bytes plus its end mark, its file text up to
// 63 bytes plus its end mark; longer ones go to core memory for the duration of the record.
//
// Thread-safety: records may be written from any thread at any time, also at once; the logger
// takes no lock and each record uses its own buffers. The writer and the registration are
// published by the registration's atomic exchange; maxLogLevel is read without a lock.
#ifndef URLSKIP_SRC_BASE_LOGGER_H_
#define URLSKIP_SRC_BASE_LOGGER_H_

#include <atomic>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "src/base/text_buffer.h"

namespace urlskip {

enum class LogLevel : uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// The most verbose level that passes: 0 until the first registration, then 4 (Debug).
extern std::atomic<uint8_t> maxLogLevel;

inline bool logEnabled(LogLevel level) {
  return static_cast<uint8_t>(level) <= maxLogLevel.load(std::memory_order_relaxed);
}

// Host level numbers: Error 5, Warn 3, Info 4, Debug 1 (Trace never reaches the host).
uint8_t hostLevelOf(LogLevel level);

// The shell's log entry: host level, 0, file text, null text, empty text, line, format, text.
using HostLogWriter = void (*)(uint8_t hostLevel, uint32_t zero, const char* file,
                               const char* nullText, const char* emptyText, uint32_t line,
                               const char* format, ...);

// Sets hostLogWriter and maxLogLevel (4), then registers the logger if no registration exists.
void registerLogger(HostLogWriter writer);

// Record output for a record whose text is already built. `file` may be null (no file) and
// `line` 0 (no line). Returns without effect when the level does not pass the filter.
void outputLogRecord(LogLevel level, const char* target, const char* file, uint32_t line,
                     TextBuffer& text);

namespace log_internal {

inline void appendPiece(TextBuffer& out, std::string_view text) { out.append(text); }
inline void appendPiece(TextBuffer& out, const char* text) { out.append(std::string_view(text)); }
template <typename Integer, typename = std::enable_if_t<std::is_integral_v<Integer>>>
void appendPiece(TextBuffer& out, Integer value) {
  if constexpr (std::is_signed_v<Integer>) {
    out.appendDecimal(static_cast<int64_t>(value));
  } else {
    out.appendDecimal(static_cast<uint64_t>(value));
  }
}

template <typename... Pieces>
void writeRecord(LogLevel level, const char* target, const char* file, uint32_t line,
                 const Pieces&... pieces) {
  InlineText<1024> text;
  (appendPiece(text, pieces), ...);
  outputLogRecord(level, target, file, line, text);
}

}  // namespace log_internal

// URLSKIP_LOG(level, target, file, line, pieces...): the pieces (texts and integers, integers
// in decimal) are joined with nothing in between.
#define URLSKIP_LOG(level, target, file, line, ...)                                 \
  do {                                                                              \
    if (::urlskip::logEnabled(level)) {                                             \
      ::urlskip::log_internal::writeRecord(level, target, file, line, __VA_ARGS__); \
    }                                                                               \
  } while (0)

// One row of a subsystem's table of log messages (src/db/parser_log.h,
// src/engine/public_log.h, src/engine/lookup_log.h): the source line the record is reported
// with, its text, byte for byte as the host receives it (values, where a record has one, follow
// the text), and its level.
struct LogMessage {
  uint32_t line;
  const char* text;
  LogLevel level = LogLevel::Error;
};

// Targets and file texts of the core's records.
inline constexpr const char* kLookupTarget = "t_urlskip";
inline constexpr const char* kPublicTarget = "t_urlskip::public";
inline constexpr const char* kDatabaseTarget = "t_urlskip::database";
inline constexpr const char* kLookupFile = "src\\lib";
inline constexpr const char* kPublicFile = "src\\public";
inline constexpr const char* kDatabaseFile = "src\\database";

}  // namespace urlskip

#endif  // URLSKIP_SRC_BASE_LOGGER_H_
