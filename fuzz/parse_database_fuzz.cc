// Fuzzes the database parser with arbitrary file contents. Inputs reach the parser through a
// real file handle (an in-memory file), as files do. The same bytes, read as entries, also make
// a table whose layout and search are checked against the reference search.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "src/base/allocation_hooks.h"
#include "src/base/logger.h"
#include "src/db/category_database.h"
#include "src/db/parser.h"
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

// The search the tables promise, written out: a binary search over [left, right) that probes
// mid = left + size / 2 and stops at the first equal key it meets, whatever order the keys are
// in.
urlskip::Result<uint32_t> referenceSearch(std::span<const urlskip::DomainEntry> entries,
                                          uint64_t key) {
  size_t left = 0;
  size_t right = entries.size();
  while (left < right) {
    const size_t mid = left + (right - left) / 2;
    const uint64_t probe = entries[mid].key;
    if (probe == key) return entries[mid].value;
    if (probe < key) {
      left = mid + 1;
    } else {
      right = mid;
    }
  }
  return urlskip::LookupErrorKind::DbNotFound;
}

// Every key of the table and its neighbours: the search answers as the reference search does
// over the entries in file order, whichever layout the table got.
void checkSearch(const urlskip::CategoryDatabase& tables,
                 const std::vector<urlskip::DomainEntry>& flat) {
  for (const urlskip::DomainEntry& entry : flat) {
    for (const uint64_t key : {uint64_t{entry.key}, entry.key - 1, entry.key + 1}) {
      const auto found = tables.findKey(key);
      const auto reference = referenceSearch(flat, key);
      if (found.ok() != reference.ok()) std::abort();
      if (found.ok() && *found != *reference) std::abort();
      if (!found.ok() && found.error().kind() != urlskip::LookupErrorKind::DbNotFound) {
        std::abort();
      }
    }
  }
}

// The input's bytes after the first read as 12-byte entries, laid out as a table: keys spread
// over the key space or kept as they are (crowded), sorted or not, as the first byte says. Most
// sorted tables get the line table; repeats, descents and crowding keep the flat one.
void checkTableOfBytes(const uint8_t* data, size_t size) {
  if (size == 0) return;
  const uint8_t mode = data[0];
  const size_t count = (size - 1) / 12;
  std::vector<urlskip::DomainEntry> entries(count);
  if (count != 0) std::memcpy(entries.data(), data + 1, count * 12);
  if ((mode & 1) != 0) {
    for (urlskip::DomainEntry& entry : entries) entry.key = entry.key * 0x9E3779B97F4A7C15u;
  }
  if ((mode & 2) != 0) {
    std::sort(entries.begin(), entries.end(),
              [](const urlskip::DomainEntry& a, const urlskip::DomainEntry& b) {
                return uint64_t{a.key} < uint64_t{b.key};
              });
  }
  const urlskip::CategoryDatabase tables(
      urlskip::CoreVector<urlskip::DomainEntry>(entries.begin(), entries.end()), {}, {});
  const std::vector<urlskip::DomainEntry> flat(tables.domainEntries().begin(),
                                               tables.domainEntries().end());
  if (flat.size() != count || tables.entryCount() != count) std::abort();
  for (size_t i = 0; i < count; ++i) {
    if (flat[i].key != entries[i].key || flat[i].value != entries[i].value) std::abort();
  }
  checkSearch(tables, flat);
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
    // Exercise the queries over whatever tables came out. Loading neither sorts the keys nor
    // checks their order, so a key of the table need not be found: the search must answer as
    // the reference search does, for every key of the table and for its neighbours.
    const urlskip::CategoryDatabase& tables = *db;
    const std::vector<urlskip::DomainEntry> flat(tables.domainEntries().begin(),
                                                 tables.domainEntries().end());
    if (flat.size() != tables.entryCount()) std::abort();
    checkSearch(tables, flat);
    for (const urlskip::DomainEntry& entry : flat) {
      const uint32_t id = entry.value & 0xFFFF;
      if (id == 0 || id - 1 >= tables.combinationCount()) continue;
      auto range = tables.combinationRange(id);
      if (!range.ok()) std::abort();
      for (uint32_t p = range->start; p < range->end && p < range->start + 256; ++p) {
        if (!tables.categoryAt(p).ok()) break;
      }
    }
  }
  checkTableOfBytes(data, size);
  return 0;
}
