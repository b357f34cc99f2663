// Pellox::Log: the host's log.
//
// Two kinds of records reach the log:
//  - text records, written with Write(): a level, a file text, a line and a printf-style format
//    with its values. The text is formatted in full (no length limit) before it is delivered.
//  - numeric release records, written with WriteRelease(): a level, six unsigned 32-bit words
//    (by convention 9, three site identifiers, the source line and a message identifier), then
//    the message's values as unsigned 32-bit numbers.
//
// A variadic call carries no count, so the host must know how many values follow each message
// identifier: libvorn keeps a table of the release messages it knows (see
// RegisterReleaseMessage); a message identifier missing from the table carries no values.
//
// Every record is handed to the sink installed with SetSink(), from the writing thread. Writing
// and installing are thread-safe; a sink must not install another sink from inside itself.
// `fnLogCallback` is non-null exactly while a sink is installed. Modules test it before writing
// release records; a host may set it to null to mute release records while keeping a sink.
#ifndef VORN_LOG_H_
#define VORN_LOG_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vorn/api.h"

namespace Pellox::Log {

namespace Level {
// The host's level numbers.
enum Type : uint32_t {
  None = 0,
  Debug = 1,
  Verbose = 2,
  Warning = 3,
  Info = 4,
  Error = 5,
};
}  // namespace Level

struct Record {
  enum class Kind : uint8_t { Text, Release };

  Kind kind = Kind::Text;
  Level::Type level = Level::None;
  uint32_t line = 0;

  // Text records.
  std::string file;
  std::string text;

  // Release records: ids[0] is the leading constant word, ids[1..3] the site identifiers.
  uint32_t ids[4] = {0, 0, 0, 0};
  uint32_t message = 0;
  std::vector<uint32_t> values;
};

using Sink = std::function<void(const Record&)>;
using LogCallback = void (*)(const Record& record);

// Non-null while a sink is installed; calling it delivers a record to the sink.
extern VORN_API LogCallback fnLogCallback;

// Installs the sink that receives every record; an empty sink removes it.
VORN_API void SetSink(Sink sink);

// Declares how many values follow a release message identifier (replacing an earlier entry).
VORN_API void RegisterReleaseMessage(uint32_t message, uint32_t valueCount);

VORN_API void Write(Level::Type level, uint32_t category, const char* file, const char* function,
                    const char* tag, uint32_t line, const char* format, ...)
    __attribute__((format(printf, 7, 8)));

VORN_API void WriteRelease(Level::Type level, uint32_t word0, uint32_t id1, uint32_t id2,
                           uint32_t id3, uint32_t line, uint32_t message, ...);

}  // namespace Pellox::Log

#endif  // VORN_LOG_H_
