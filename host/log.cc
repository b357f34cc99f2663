#include "vorn/log.h"

#include <cstdarg>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

namespace Pellox::Log {
namespace {

std::mutex& sinkMutex() {
  static std::mutex instance;
  return instance;
}
// Held as a shared pointer so a record can be delivered outside the lock while another thread
// replaces the sink.
std::shared_ptr<const Sink>& installedSink() {
  static std::shared_ptr<const Sink> instance;
  return instance;
}

std::mutex& tableMutex() {
  static std::mutex instance;
  return instance;
}
// Release messages known to this host and the number of values each carries.
std::map<uint32_t, uint32_t>& releaseMessages() {
  static std::map<uint32_t, uint32_t> instance = {
      {0xA26F37ECu, 0},  // module: no message
      {0x3952BC78u, 1},  // module: foreign message type (the type)
      {0xA4434BA4u, 0},  // module: reload failed
      {0x9CFE591Bu, 0},  // module: statistics container rejected a value
      {0xFA9702D1u, 2},  // statistics list: index outside the list (index, count)
  };
  return instance;
}

uint32_t valueCountOf(uint32_t message) {
  std::lock_guard<std::mutex> lock(tableMutex());
  const auto found = releaseMessages().find(message);
  return found == releaseMessages().end() ? 0 : found->second;
}

void deliver(const Record& record) {
  std::shared_ptr<const Sink> sink;
  {
    std::lock_guard<std::mutex> lock(sinkMutex());
    sink = installedSink();
  }
  if (sink != nullptr && *sink) (*sink)(record);
}

}  // namespace

LogCallback fnLogCallback = nullptr;

void SetSink(Sink sink) {
  std::lock_guard<std::mutex> lock(sinkMutex());
  if (sink) {
    installedSink() = std::make_shared<const Sink>(std::move(sink));
    fnLogCallback = &deliver;
  } else {
    installedSink().reset();
    fnLogCallback = nullptr;
  }
}

void RegisterReleaseMessage(uint32_t message, uint32_t valueCount) {
  std::lock_guard<std::mutex> lock(tableMutex());
  releaseMessages()[message] = valueCount;
}

void Write(Level::Type level, uint32_t /*category*/, const char* file, const char* /*function*/,
           const char* /*tag*/, uint32_t line, const char* format, ...) {
  Record record;
  record.kind = Record::Kind::Text;
  record.level = level;
  record.line = line;
  if (file != nullptr) record.file = file;
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    char small[512];
    const int needed = std::vsnprintf(small, sizeof small, format, measure);
    va_end(measure);
    if (needed >= 0 && static_cast<size_t>(needed) < sizeof small) {
      record.text.assign(small, static_cast<size_t>(needed));
    } else if (needed >= 0) {
      record.text.resize(static_cast<size_t>(needed) + 1);
      std::vsnprintf(record.text.data(), record.text.size(), format, args);
      record.text.resize(static_cast<size_t>(needed));
    }
    va_end(args);
  }
  deliver(record);
}

void WriteRelease(Level::Type level, uint32_t word0, uint32_t id1, uint32_t id2, uint32_t id3,
                  uint32_t line, uint32_t message, ...) {
  Record record;
  record.kind = Record::Kind::Release;
  record.level = level;
  record.line = line;
  record.ids[0] = word0;
  record.ids[1] = id1;
  record.ids[2] = id2;
  record.ids[3] = id3;
  record.message = message;
  const uint32_t count = valueCountOf(message);
  va_list args;
  va_start(args, message);
  for (uint32_t i = 0; i < count; ++i) record.values.push_back(va_arg(args, uint32_t));
  va_end(args);
  deliver(record);
}

}  // namespace Pellox::Log
