/*
 * Sizes, fills and releases the line table that holds domain entries. The builder's constructor
 * allocates all lines, add() and addRecords() both feed take(), and finish() moves the table out.
 * Between calls the builder carries one unfinished line in pending_; lines before current_ are
 * final, and those after it hold no entries yet. A failure is sticky, yet the entries already
 * taken stay readable through copyTaken() until finish() is called.
 */
#include "src/db/domain_lines.h"

#include <cstring>
#include <utility>

#include "src/base/allocation_hooks.h"
#include "src/db/format.h"
#include "src/port/memory_advice.h"

namespace urlskip {
namespace {

constexpr size_t kLineAlignment = alignof(DomainLine);

// Rounds up, so 64 entries at 40 tenths per line give (640 + 39) / 40 = 16 home lines, or 80
// slots. At least one line keeps home() within the table.
size_t homeLinesFor(size_t count) {
  const size_t perLine = DomainLine::kSlots * DomainLines::kLoadTenths;  // tenths of entries
  const size_t lines = (count * 10 + perLine - 1) / perLine;
  return lines == 0 ? 1 : lines;
}

void clearLines(DomainLine* first, size_t count) {
  if (count != 0) std::memset(static_cast<void*>(first), 0, count * sizeof(DomainLine));
}

}  // namespace

// The source is left empty, so its destructor releases nothing.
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
  // The release needs the size, which comes from lineCount_, so this must run before the fields
  // are zeroed.
  if (lines_ != nullptr) coreRelease(lines_, sizeInBytes(), kLineAlignment);
  lines_ = nullptr;
  lineCount_ = 0;
  homeLines_ = 0;
  entryCount_ = 0;
}

DomainLinesBuilder::DomainLinesBuilder(size_t count) : expected_(count) {
  const size_t homeLines = homeLinesFor(count);
  const size_t lineCount = homeLines + DomainLines::kMaxDisplacement;
  table_.lines_ =
      static_cast<DomainLine*>(coreAllocate(lineCount * sizeof(DomainLine), kLineAlignment));
  // Every check reads one line at random: huge pages spare it most TLB misses. Advised before the
  // builder writes the first line.
  adviseHugePages(table_.lines_, lineCount * sizeof(DomainLine));
  table_.lineCount_ = lineCount;
  table_.homeLines_ = homeLines;
  table_.entryCount_ = count;
}

void DomainLinesBuilder::fail() { failed_ = true; }

size_t DomainLinesBuilder::reachBytes(uint64_t key) const {
  const size_t lines = table_.home(key) + DomainLines::kMaxDisplacement + 1;
  return (lines < table_.lineCount_ ? lines : table_.lineCount_) * sizeof(DomainLine);
}

// Counts come from meta for stored lines but from filled_ for the pending one, whose meta is not
// set until it is stored.
void DomainLinesBuilder::copyTaken(DomainEntry* out) const {
  size_t copied = 0;
  const auto copyLine = [&](const DomainLine& line, unsigned used) {
    for (unsigned slot = 0; slot < used && copied < taken_; ++slot, ++copied) {
      out[copied] = DomainEntry{line.keys[slot], line.values[slot]};
    }
  };
  for (size_t i = 0; i < current_ && copied < taken_; ++i) {
    copyLine(table_.lines_[i], table_.lines_[i].meta & DomainLine::kCountMask);
  }
  copyLine(pending_, filled_);
}

// The loop keeps its state in locals: stores into the lines could otherwise alias the members.
// Each line is written once, whole, when the run leaves it.
template <typename Read>
bool DomainLinesBuilder::take(size_t count, Read read) {
  if (failed_) return false;
  // taken_ never exceeds expected_, so the subtraction cannot wrap.
  if (count > expected_ - taken_) {
    fail();
    return false;
  }
  DomainLine* const lines = table_.lines_;
  const uint64_t homeLines = table_.homeLines_;
  DomainLine pending = pending_;
  size_t current = current_;
  unsigned filled = filled_;
  uint64_t previous = previous_;
  size_t i = 0;
  for (; i < count; ++i) {
    const DomainEntry entry = read(i);
    const uint64_t key = entry.key;
    // previous_ starts at 0, so the very first entry is exempt; otherwise a first key of 0 would
    // be refused.
    if (key <= previous && taken_ + i != 0) break;
    previous = key;
    const size_t home = static_cast<size_t>(((key >> 32) * homeLines) >> 32);
    if (home > current) {
      pending.meta = filled;
      lines[current] = pending;
      clearLines(lines + current + 1, home - current - 1);
      pending = DomainLine{};
      current = home;
      filled = 0;
    } else if (filled == DomainLine::kSlots) {
      // The line is full: the run spills into the next one.
      pending.meta = DomainLine::kSlots | DomainLine::kContinues;
      lines[current] = pending;
      pending = DomainLine{};
      ++current;
      filled = 0;
      // Entry i is not stored, and the bound keeps writes inside the table, as the last home line
      // is followed by exactly kMaxDisplacement lines.
      if (current - home > DomainLines::kMaxDisplacement) break;
    }
    pending.keys[filled] = key;
    pending.values[filled] = entry.value;
    ++filled;
  }
  // Written back after an early break too, since copyTaken() relies on it.
  pending_ = pending;
  current_ = current;
  filled_ = filled;
  previous_ = previous;
  taken_ += i;
  if (i != count) fail();
  return i == count;
}

bool DomainLinesBuilder::add(const DomainEntry* entries, size_t count) {
  return take(count, [entries](size_t i) { return entries[i]; });
}

bool DomainLinesBuilder::addRecords(const uint8_t* records, size_t count) {
  return take(count, [records](size_t i) {
    const uint8_t* record = records + i * dbformat::kStoredEntrySize;
    return DomainEntry{dbformat::loadLe64(record + dbformat::kEntryKeyOffset),
                       dbformat::loadLe32(record + dbformat::kEntryValueOffset)};
  });
}

DomainLines DomainLinesBuilder::finish() {
  if (failed_) {
    table_.reset();
    return DomainLines();
  }
  if (taken_ != expected_) {
    fail();
    return DomainLines();
  }
  pending_.meta = filled_;
  table_.lines_[current_] = pending_;
  // Covers the spare lines past the last home, which may still hold a caller's payload bytes.
  clearLines(table_.lines_ + current_ + 1, table_.lineCount_ - current_ - 1);
  return std::move(table_);
}

}  // namespace urlskip
