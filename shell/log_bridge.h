// The shell's side of logging.
//
// shellLogEntry is the writer the core's logger calls for every record that passes its filter
// (urlskip::HostLogWriter). It widens the host level to Pellox::Log::Level::Type and calls
// Pellox::Log::Write with the other arguments as they came. The core always passes a format
// that prints exactly one string together with that string, so the entry forwards that one
// argument; the record's text is never read as a format.
//
// Release records are the shell's numeric records, written with Pellox::Log::WriteRelease only
// while Pellox::Log::fnLogCallback is set. Each site has fixed identifiers, line and message
// identifier (kRelease* below); values follow as unsigned 32-bit numbers.
#ifndef URLSKIP_SHELL_LOG_BRIDGE_H_
#define URLSKIP_SHELL_LOG_BRIDGE_H_

#include <cstdint>
#include <type_traits>

#include "vorn/log.h"

namespace VORN::UrlSkip {

void shellLogEntry(uint8_t hostLevel, uint32_t zero, const char* file, const char* nullText,
                   const char* emptyText, uint32_t line, const char* format, ...);

struct ReleaseSite {
  Pellox::Log::Level::Type level;
  uint32_t id1;
  uint32_t id2;
  uint32_t id3;
  uint32_t line;
  uint32_t message;
};

inline constexpr uint32_t kReleaseWord0 = 9;

inline constexpr ReleaseSite kReleaseNoMessage = {
    Pellox::Log::Level::Error, 0xFC12D776u, 0x45DBF538u, 0xA00669EBu, 72, 0xA26F37ECu};
inline constexpr ReleaseSite kReleaseForeignType = {
    Pellox::Log::Level::Error, 0xFC12D776u, 0x45DBF538u, 0, 93, 0x3952BC78u};
inline constexpr ReleaseSite kReleaseReloadFailed = {
    Pellox::Log::Level::Error, 0xFC12D776u, 0x9A696EAu, 0xBF79FF97u, 113, 0xA4434BA4u};
inline constexpr ReleaseSite kReleaseExportAddFailed = {
    Pellox::Log::Level::Error, 0xFC12D776u, 0xC277897Au, 0xFC662C4Au, 133, 0x9CFE591Bu};
inline constexpr ReleaseSite kReleaseListIndexOutside = {
    Pellox::Log::Level::Warning, 0xE2E552D0u, 0x1D897C0Bu, 0, 787, 0xFA9702D1u};
inline constexpr ReleaseSite kReleaseMergeAddFailed = {
    Pellox::Log::Level::Error, 0xFC12D776u, 0xEE6004AAu, 0x17AA2378u, 145, 0x9CFE591Bu};

template <typename... Values>
void writeReleaseRecord(const ReleaseSite& site, Values... values) {
  static_assert((std::is_same_v<Values, uint32_t> && ...), "release values are 32-bit unsigned");
  if (Pellox::Log::fnLogCallback == nullptr) return;
  Pellox::Log::WriteRelease(site.level, kReleaseWord0, site.id1, site.id2, site.id3, site.line,
                            site.message, values...);
}

}  // namespace VORN::UrlSkip

#endif  // URLSKIP_SHELL_LOG_BRIDGE_H_
