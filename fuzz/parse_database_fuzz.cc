// Fuzzes the database parser with arbitrary file contents. Inputs reach the parser through a
// real file handle (an in-memory file), as files do.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "src/db/category_database.h"
#include "src/db/parser.h"
#include "src/base/allocation_hooks.h"
#include "src/base/logger.h"
#include "src/port/platform_file.h"

namespace {

void dropRecord(uint8_t, uint32_t, const char*, const char*, const char*, uint32_t, const char*,
                ...) {}

int memoryFileOf(const uint8_t* data, size_t size) {
  const int fd = memfd_create("database", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  size_t written = 0;
  while (written < size) {
    const ssize_t got = ::write(fd, data + written, size - written);
    if (got <= 0) std::abort();
    written += static_cast<size_t>(got);
  }
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  urlskip::useCRuntimeHeap();
  // Records are formatted (their code runs) and dropped.
  urlskip::registerLogger(&dropRecord);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memoryFileOf(data, size);
  auto db = urlskip::parseDatabase(urlskip::PlatformFile(fd));
  // The descriptor is closed by the parser: a second close fails.
  if (::close(fd) == 0) std::abort();
  if (db.ok()) {
    // Exercise the queries over whatever tables came out.
    const urlskip::CategoryDatabase& tables = *db;
    for (const urlskip::DomainEntry& entry : tables.domainEntries()) {
      auto found = tables.findKey(entry.key);
      auto reference = tables.findKeyByProbeOrder(entry.key);
      if (!found.ok() || !reference.ok() || *found != *reference) std::abort();
      const uint32_t id = entry.value & 0xFFFF;
      if (id == 0 || id - 1 >= tables.combinationCount()) continue;
      auto range = tables.combinationRange(id);
      if (!range.ok()) std::abort();
      for (uint32_t p = range->start; p < range->end && p < range->start + 256; ++p) {
        if (!tables.categoryAt(p).ok()) break;
      }
    }
  }
  return 0;
}
