#include "src/db/domain_lines.h"

#include <cstring>
#include <utility>

#include "src/base/allocation_hooks.h"
#include "src/db/format.h"

namespace urlskip {
namespace {

constexpr size_t kLineAlignment = alignof(DomainLine);

size_t homeLinesFor(size_t count) {
  const size_t perLine = DomainLine::kSlots * DomainLines::kLoadTenths;  // tenths of entries
  const size_t lines = (count * 10 + perLine - 1) / perLine;
  return lines == 0 ? 1 : lines;
}

void clearLines(DomainLine* first, size_t count) {
  if (count != 0) std::memset(static_cast<void*>(first), 0, count * sizeof(DomainLine));
}

}  // namespace

DomainLines::DomainLines(DomainLines&& other) noexcept
    : lines_(std::exchange(other.lines_, nullptr)),
      lineCount_(std::exchange(other.lineCount_, 0)),
      homeLines_(std::exchange(other.homeLines_, 0)),
      entryCount_(std::exchange(other.entryCount_, 0)) {}

DomainLines& DomainLines::operator=(DomainLines&& other) noexcept {
  if (this != &other) {
    reset();
    lines_ = std::exchange(other.lines_, nullptr);
    lineCount_ = std::exchange(other.lineCount_, 0);
    homeLines_ = std::exchange(other.homeLines_, 0);
    entryCount_ = std::exchange(other.entryCount_, 0);
  }
  return *this;
}

size_t DomainLines::bytesFor(size_t count) {
  return (homeLinesFor(count) + kMaxDisplacement) * sizeof(DomainLine);
}

void DomainLines::reset() {
  if (lines_ != nullptr) coreRelease(lines_, sizeInBytes(), kLineAlignment);
  lines_ = nullptr;
  lineCount_ = 0;
  homeLines_ = 0;
  entryCount_ = 0;
}

DomainLinesBuilder::DomainLinesBuilder(size_t count) : expected_(count) {
  const size_t homeLines = homeLinesFor(count);
  const size_t lineCount = homeLines + DomainLines::kMaxDisplacement;
  table_.lines_ = static_cast<DomainLine*>(
      coreAllocate(lineCount * sizeof(DomainLine), kLineAlignment));
  table_.lineCount_ = lineCount;
  table_.homeLines_ = homeLines;
  table_.entryCount_ = count;
}

void DomainLinesBuilder::closeLine() {
  DomainLine& line = table_.lines_[current_];
  for (unsigned slot = filled_; slot < DomainLine::kSlots; ++slot) {
    line.keys[slot] = 0;
    line.values[slot] = 0;
  }
  line.meta = filled_ | (continues_ ? DomainLine::kContinues : 0);
}

void DomainLinesBuilder::fail() { table_.reset(); }

inline bool DomainLinesBuilder::place(uint64_t key, uint32_t value) {
  if (key <= previous_ && taken_ != 0) return false;
  previous_ = key;
  const size_t home = table_.home(key);
  if (home > current_) {
    closeLine();
    clearLines(table_.lines_ + current_ + 1, home - current_ - 1);
    current_ = home;
    filled_ = 0;
    continues_ = false;
  } else if (filled_ == DomainLine::kSlots) {
    // The line is full: the run spills into the next one.
    continues_ = true;
    closeLine();
    ++current_;
    filled_ = 0;
    continues_ = false;
    if (current_ - home > DomainLines::kMaxDisplacement) return false;
  }
  DomainLine& line = table_.lines_[current_];
  line.keys[filled_] = key;
  line.values[filled_] = value;
  ++filled_;
  ++taken_;
  return true;
}

bool DomainLinesBuilder::add(const DomainEntry* entries, size_t count) {
  if (failed()) return false;
  if (count > expected_ - taken_) {
    fail();
    return false;
  }
  for (size_t i = 0; i < count; ++i) {
    if (!place(entries[i].key, entries[i].value)) {
      fail();
      return false;
    }
  }
  return true;
}

bool DomainLinesBuilder::addRecords(const uint8_t* records, size_t count) {
  if (failed()) return false;
  if (count > expected_ - taken_) {
    fail();
    return false;
  }
  for (size_t i = 0; i < count; ++i, records += dbformat::kStoredEntrySize) {
    if (!place(dbformat::loadLe64(records + dbformat::kEntryKeyOffset),
               dbformat::loadLe32(records + dbformat::kEntryValueOffset))) {
      fail();
      return false;
    }
  }
  return true;
}

DomainLines DomainLinesBuilder::finish() {
  if (failed()) return DomainLines();
  if (taken_ != expected_) {
    fail();
    return DomainLines();
  }
  closeLine();
  clearLines(table_.lines_ + current_ + 1, table_.lineCount_ - current_ - 1);
  return std::move(table_);
}

}  // namespace urlskip
