#include "src/db/parser.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "src/base/allocation_hooks.h"
#include "src/db/format.h"
#include "src/db/parser_log.h"
#include "src/port/os_error.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/database_test_support.h"
#include "tests/support/hostile_files.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_folder.h"
#include "tools/dbtools/database_encoder.h"
#include "tools/dbtools/raw_database.h"

namespace urlskip {
namespace {

using dbtools::EncodeOptions;
using dbtools::FileLayout;
using dbtools::RawDatabase;
using testing_support::AllocationCounter;
using testing_support::CapturedRecord;
using testing_support::LogCapture;
using testing_support::memoryFile;

// The complete 93-byte file of the format's worked example.
const std::vector<uint8_t> kWorkedExample = {
    0x50, 0x45, 0x4C, 0x4C, 0x02, 0x00, 0x01, 0x00, 0x4D, 0x41, 0x50, 0x58, 0x50, 0x52, 0x53, 0x4D,
    0x21, 0x00, 0x00, 0x00, 0x16, 0x00, 0x00, 0x00, 0x6F, 0x20, 0x9F, 0xC3, 0x78, 0x01, 0x01, 0x16,
    0x00, 0xE9, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x02, 0x90, 0x01, 0x50,
    0x98, 0x3C, 0xD2, 0x4F, 0xB0, 0x01, 0x00, 0x00, 0x00, 0x1C, 0x9B, 0x03, 0x8E, 0x02, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x0F, 0x00, 0x00, 0x00, 0xA3, 0x66, 0x37, 0xB6, 0x78, 0x01,
    0x01, 0x04, 0x00, 0xFB, 0xFF, 0x05, 0x07, 0x00, 0x00, 0x00, 0x2D, 0x00, 0x0D,
};

Result<CategoryDatabase> parseBytes(const std::vector<uint8_t>& bytes) {
  return parseDatabase(memoryFile(bytes));
}

std::string errorText(const LookupError& error) {
  InlineText<256> text;
  appendLookupErrorText(error, text);
  return std::string(text.view());
}

const std::string kUnexpectedEnd =
    "Io(Error { kind: UnexpectedEof, message: \"failed to fill whole buffer\" })";
const std::string kCorruptStream =
    "Io(Custom { kind: InvalidInput, error: \"corrupt deflate stream\" })";

CapturedRecord databaseRecord(uint32_t line, const std::string& text) {
  return {5, "src\\database", line, text};
}

RawDatabase smallDatabase() {
  return dbtools::rawDatabaseFromNames(
      {{"abc", 1}, {"example.com", 0x00800002}, {"google.com", 0x00010003}, {"none.org", 0}},
      {5, 7, 1, 2, 3, 90, 91}, {0, 2, 5});
}

std::vector<DomainEntry> entriesOf(const CategoryDatabase& db) {
  return {db.domainEntries().begin(), db.domainEntries().end()};
}

void expectSameTables(const CategoryDatabase& db, const RawDatabase& raw) {
  const std::vector<DomainEntry> entries = entriesOf(db);
  ASSERT_EQ(db.domainEntries().size(), raw.entries.size());
  ASSERT_EQ(entries.size(), raw.entries.size());
  for (size_t i = 0; i < raw.entries.size(); ++i) {
    EXPECT_EQ(entries[i].key, raw.entries[i].key) << i;
    EXPECT_EQ(entries[i].value, raw.entries[i].value) << i;
  }
  EXPECT_EQ(
      std::vector<uint8_t>(db.categoryCombinations().begin(), db.categoryCombinations().end()),
      raw.categoryCombinations);
  EXPECT_EQ(std::vector<uint32_t>(db.combinationOffsets().begin(), db.combinationOffsets().end()),
            raw.combinationOffsets);
}

// A file whose decompressed domain section is `domainBytes`, with consistent checksums.
std::vector<uint8_t> fileWithDomainSection(const std::vector<uint8_t>& domainBytes) {
  FileLayout layout = dbtools::layoutDatabaseFile(smallDatabase());
  layout.domainPayload = dbtools::zlibCompress(domainBytes, {});
  layout.domainUncompressedSize = static_cast<uint32_t>(domainBytes.size());
  dbtools::refreshSizesAndChecksums(layout);
  return dbtools::serializeLayout(layout);
}

TEST(SectionChecksumTest, MatchesTheFormatsExamples) {
  EXPECT_EQ(dbformat::sectionChecksum(nullptr, 0, 0, 0), 0xFFFFFFFFu);
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(dbformat::sectionChecksum(abc, 3, 3, 7), 0xCD01E071u);
}

// The section checksum fed in pieces of any length and alignment equals zlib's CRC-32 of the
// same bytes (the long runs take a faster path than zlib's).
TEST(SectionChecksumTest, PiecesOfAnySizeAgreeWithZlib) {
  std::mt19937_64 random(1321);
  std::vector<uint8_t> bytes(200000);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  const auto zlibSum = [&](size_t from, size_t size, uint32_t compressed, uint32_t stated) {
    const uint8_t prefix[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    uLong crc = crc32_z(0, prefix, 4);
    crc = crc32_z(crc, bytes.data() + from, size);
    uint8_t sizes[8];
    for (int b = 0; b < 4; ++b) sizes[b] = static_cast<uint8_t>(compressed >> (8 * b));
    for (int b = 0; b < 4; ++b) sizes[4 + b] = static_cast<uint8_t>(stated >> (8 * b));
    return static_cast<uint32_t>(crc32_z(crc, sizes, 8));
  };
  for (size_t size : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{63}, size_t{64},
                      size_t{65}, size_t{79}, size_t{80}, size_t{127}, size_t{128}, size_t{1000},
                      size_t{4099}, size_t{65536}, size_t{199990}}) {
    for (size_t from : {size_t{0}, size_t{1}, size_t{7}, size_t{9}}) {
      const uint32_t expected = zlibSum(from, size, 77, 99);
      EXPECT_EQ(dbformat::sectionChecksum(bytes.data() + from, size, 77, 99), expected)
          << size << " from " << from;
      dbformat::SectionChecksum pieces;
      for (size_t done = 0; done < size;) {
        const size_t piece = std::min<size_t>(size - done, 1 + random() % 300);
        pieces.update(bytes.data() + from + done, piece);
        done += piece;
      }
      EXPECT_EQ(pieces.finish(77, 99), expected) << size << " from " << from << " in pieces";
    }
  }
}

TEST(DatabaseParserTest, ParsesTheWorkedExample) {
  LogCapture log;
  auto db = parseBytes(kWorkedExample);
  ASSERT_TRUE(db.ok()) << errorText(db.error());
  const std::vector<DomainEntry> entries = entriesOf(*db);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].key, 0xB04FD23C98500190u);
  EXPECT_EQ(entries[0].value, 1u);
  EXPECT_EQ(*db->findDomain("abc"), 1u);
  EXPECT_EQ(
      std::vector<uint8_t>(db->categoryCombinations().begin(), db->categoryCombinations().end()),
      (std::vector<uint8_t>{5, 7}));
  ASSERT_EQ(db->combinationOffsets().size(), 1u);
  EXPECT_EQ(db->combinationOffsets()[0], 0u);
  EXPECT_TRUE(log.take().empty());
}

TEST(DatabaseParserTest, EncoderWritesTheWorkedExampleWithStoredBlocks) {
  const RawDatabase raw = dbtools::rawDatabaseFromNames({{"abc", 1}}, {5, 7}, {0});
  EXPECT_EQ(dbtools::encodeDatabaseFile(raw, {.level = 9, .stored = true}), kWorkedExample);
}

TEST(DatabaseParserTest, RoundTripsThroughTheEncoder) {
  const RawDatabase raw = smallDatabase();
  for (const EncodeOptions options : {EncodeOptions{0, false}, EncodeOptions{1, false},
                                      EncodeOptions{9, false}, EncodeOptions{9, true}}) {
    auto db = parseBytes(dbtools::encodeDatabaseFile(raw, options));
    ASSERT_TRUE(db.ok()) << errorText(db.error());
    expectSameTables(*db, raw);
  }
  // Stored blocks over several 64 KiB blocks, unsorted and repeated keys kept in file order.
  RawDatabase big;
  for (uint32_t i = 0; i < 20000; ++i) big.entries.push_back({(i * 2654435761u) % 5000, i});
  big.categoryCombinations.assign(70000, 3);
  big.combinationOffsets = {0, 65536, 69999};
  big.combinationIdSize = 4;
  auto db = parseBytes(dbtools::encodeDatabaseFile(big, {.level = 9, .stored = true}));
  ASSERT_TRUE(db.ok()) << errorText(db.error());
  expectSameTables(*db, big);
}

// A table that compresses far beyond the usual ratio grows as its entries arrive, over several
// doublings; every entry still lands in place, and a stream that stops early is still short.
TEST(DatabaseParserTest, HighlyCompressibleTablesGrowAsEntriesArrive) {
  RawDatabase raw = smallDatabase();
  raw.entries.assign(200000, {7, 9});
  for (size_t i : {size_t{0}, size_t{21844}, size_t{21845}, size_t{43690}, size_t{199999}}) {
    raw.entries[i] = {0xFFFFFFFFFFFFFF00u + i, static_cast<uint32_t>(i)};
  }
  const std::vector<uint8_t> file = dbtools::encodeDatabaseFile(raw, {.level = 9, .stored = false});
  ASSERT_LT(file.size(), raw.entries.size() * dbformat::kStoredEntrySize / 64);
  auto db = parseBytes(file);
  ASSERT_TRUE(db.ok()) << errorText(db.error());
  expectSameTables(*db, raw);

  FileLayout layout = dbtools::layoutDatabaseFile(raw, {.level = 9, .stored = false});
  layout.domainUncompressedSize += 12 * 1000;
  // The count and stated size claim 1000 entries more than the stream holds.
  std::vector<uint8_t> section = dbtools::domainSectionBytes(raw.entries);
  section[4] = static_cast<uint8_t>(201000 & 0xFF);
  section[5] = static_cast<uint8_t>(201000 >> 8 & 0xFF);
  section[6] = static_cast<uint8_t>(201000 >> 16);
  layout.domainPayload = dbtools::zlibCompress(section, {.level = 9, .stored = false});
  layout.domainCompressedSize = static_cast<uint32_t>(layout.domainPayload.size());
  dbtools::refreshChecksums(layout);
  auto shortStream = parseBytes(dbtools::serializeLayout(layout));
  ASSERT_FALSE(shortStream.ok());
  EXPECT_EQ(errorText(shortStream.error()), kUnexpectedEnd);
}

TEST(DatabaseParserTest, FileHeaderFieldsAreCheckedInOrder) {
  const std::vector<uint8_t> good = dbtools::encodeDatabaseFile(smallDatabase());
  struct Case {
    const char* what;
    void (*change)(FileLayout&);
    uint32_t line;
    std::string message;
  };
  const Case cases[] = {
      {"file magic AAAA", [](FileLayout& l) { l.fileMagic = 0x41414141; },
       parser_log::kInvalidFileMagic.line, "Invalid file magic: 1094795585"},
      {"version 3", [](FileLayout& l) { l.fileVersion = 3; }, parser_log::kInvalidFileVersion.line,
       "Invalid file version: 3"},
      {"unpack type 0", [](FileLayout& l) { l.unpackType = 0; },
       parser_log::kInvalidUnpackType.line, "Invalid unpack type: 0"},
      {"db magic", [](FileLayout& l) { l.dbMagic = 0x4D41505A; }, parser_log::kInvalidDbMagic.line,
       "Invalid db magic: 1296126042"},
      {"collection magic", [](FileLayout& l) { l.collectionMagic = 0xFFFFFFFF; },
       parser_log::kInvalidCollectionMagic.line, "Invalid collection magic: 4294967295"},
      // Several fields wrong: only the first in check order is reported.
      {"version and magics",
       [](FileLayout& l) {
         l.fileVersion = 65535;
         l.unpackType = 7;
         l.collectionMagic = 0;
       },
       parser_log::kInvalidFileVersion.line, "Invalid file version: 65535"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    FileLayout layout = dbtools::layoutDatabaseFile(smallDatabase());
    c.change(layout);
    auto db = parseBytes(dbtools::serializeLayout(layout));
    ASSERT_FALSE(db.ok()) << c.what;
    EXPECT_EQ(db.error().kind(), LookupErrorKind::Unknown) << c.what;
    EXPECT_EQ(log.take(), std::vector<CapturedRecord>{databaseRecord(c.line, c.message)}) << c.what;
  }
}

TEST(DatabaseParserTest, ShortFilesFailWithIoAndLogNothing) {
  LogCapture log;
  for (const std::vector<uint8_t>& bytes :
       {std::vector<uint8_t>{}, std::vector<uint8_t>{0x41, 0x41, 0x41, 0x41, 0x41, 0x41},
        std::vector<uint8_t>(kWorkedExample.begin(), kWorkedExample.begin() + 15)}) {
    auto db = parseBytes(bytes);
    ASSERT_FALSE(db.ok());
    EXPECT_EQ(errorText(db.error()), kUnexpectedEnd);
  }
  EXPECT_TRUE(log.take().empty());
}

// Every truncation fails with Io before any checksum is computed, and never crashes.
TEST(DatabaseParserTest, EveryTruncationFailsWithIo) {
  LogCapture log;
  RawDatabase raw = smallDatabase();
  for (const std::vector<uint8_t>& file : {kWorkedExample, dbtools::encodeDatabaseFile(raw)}) {
    for (size_t length = 0; length < file.size(); ++length) {
      auto db = parseBytes(std::vector<uint8_t>(file.begin(), file.begin() + length));
      ASSERT_FALSE(db.ok()) << "length " << length;
      EXPECT_EQ(errorText(db.error()), kUnexpectedEnd) << "length " << length;
    }
  }
  EXPECT_TRUE(log.take().empty());
}

// Flipping any byte fails the parse or, where the bytes are never read, changes nothing.
TEST(DatabaseParserTest, EverySingleByteChangeFailsOrLeavesTheTables) {
  LogCapture log;
  const RawDatabase raw = smallDatabase();
  FileLayout layout = dbtools::layoutDatabaseFile(raw);
  layout.trailing = {1, 2, 3, 4};
  const std::vector<uint8_t> file = dbtools::serializeLayout(layout);
  const size_t trailingStart = file.size() - layout.trailing.size();
  for (size_t offset = 0; offset < file.size(); ++offset) {
    for (uint8_t mask : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xFF}}) {
      std::vector<uint8_t> changed = file;
      changed[offset] ^= mask;
      auto db = parseBytes(changed);
      if (offset >= trailingStart) {
        ASSERT_TRUE(db.ok()) << "offset " << offset;
        expectSameTables(*db, raw);
      } else {
        ASSERT_FALSE(db.ok()) << "offset " << offset << " mask " << int{mask};
      }
    }
  }
  log.take();
}

TEST(DatabaseParserTest, ChecksumsCoverPayloadAndSizes) {
  struct Case {
    const char* what;
    void (*change)(FileLayout&);
    uint32_t line;
    std::string message;
  };
  const Case cases[] = {
      {"domain payload byte", [](FileLayout& l) { l.domainPayload[3] ^= 0x10; },
       parser_log::kInvalidDomainCrc.line, "Invalid crc32"},
      {"domain uncompressed size", [](FileLayout& l) { l.domainUncompressedSize += 12; },
       parser_log::kInvalidDomainCrc.line, "Invalid crc32"},
      {"domain stored crc", [](FileLayout& l) { l.domainCrc ^= 1; },
       parser_log::kInvalidDomainCrc.line, "Invalid crc32"},
      {"combination payload byte", [](FileLayout& l) { l.combinationPayload[2] ^= 0x01; },
       parser_log::kInvalidCombinationCrc.line, "Invalid crc32 for combinations"},
      {"combination bytes A", [](FileLayout& l) { l.combinationBytes += 1; },
       parser_log::kInvalidCombinationCrc.line, "Invalid crc32 for combinations"},
      {"combination count B", [](FileLayout& l) { l.combinationCount -= 1; },
       parser_log::kInvalidCombinationCrc.line, "Invalid crc32 for combinations"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    FileLayout layout = dbtools::layoutDatabaseFile(smallDatabase());
    c.change(layout);
    auto db = parseBytes(dbtools::serializeLayout(layout));
    ASSERT_FALSE(db.ok()) << c.what;
    EXPECT_EQ(db.error().kind(), LookupErrorKind::Unknown) << c.what;
    EXPECT_EQ(log.take(), std::vector<CapturedRecord>{databaseRecord(c.line, c.message)}) << c.what;
  }
  // A + B x W is checksummed as its low 32 bits: A and B that give the same total pass the
  // checksum (and then inflate differently).
  FileLayout layout = dbtools::layoutDatabaseFile(smallDatabase());
  layout.combinationBytes += 2;
  layout.combinationCount -= 1;
  auto db = parseBytes(dbtools::serializeLayout(layout));
  ASSERT_TRUE(db.ok()) << errorText(db.error());
  EXPECT_EQ(db->categoryCombinations().size(), smallDatabase().categoryCombinations.size() + 2);
}

std::vector<uint8_t> domainBytes(uint32_t reserved, uint32_t count, uint8_t keyType,
                                 uint8_t valueType, size_t entryBytes) {
  std::vector<uint8_t> out;
  for (uint32_t v : {reserved, count}) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  out.push_back(keyType);
  out.push_back(valueType);
  for (size_t i = 0; i < entryBytes; ++i) out.push_back(static_cast<uint8_t>(i * 7 + 1));
  return out;
}

TEST(DatabaseParserTest, DomainSectionSizesAndTypes) {
  struct Case {
    const char* what;
    std::vector<uint8_t> section;
    std::string error;    // empty: success
    std::string message;  // empty: no record
    uint32_t line;
  };
  const std::vector<uint8_t> header = domainBytes(0xDEADBEEF, 0, 3, 2, 0);
  const Case cases[] = {
      {"U1 10, N 0", header, "", "", 0},
      {"U1 9", std::vector<uint8_t>(header.begin(), header.begin() + 9), "Unknown",
       "Initialization data is too small.", parser_log::kDomainDataTooSmall.line},
      {"U1 8", std::vector<uint8_t>(header.begin(), header.begin() + 8), "Unknown",
       "Initialization data is too small.", parser_log::kDomainDataTooSmall.line},
      {"U1 7", std::vector<uint8_t>(header.begin(), header.begin() + 7), kUnexpectedEnd, "", 0},
      {"U1 0", {}, kUnexpectedEnd, "", 0},
      {"one spare byte", domainBytes(0, 2, 3, 2, 25), "Unknown",
       "Initialization data is too small.", parser_log::kDomainDataTooSmall.line},
      {"one entry short", domainBytes(0, 2, 3, 2, 12), "Unknown",
       "Initialization data is too small.", parser_log::kDomainDataTooSmall.line},
      {"N huge", domainBytes(0, 0xFFFFFFFF, 3, 2, 12), "Unknown",
       "Initialization data is too small.", parser_log::kDomainDataTooSmall.line},
      {"key type 4", domainBytes(0, 1, 4, 2, 12), "Unknown", "Invalid key type 4",
       parser_log::kInvalidKeyType.line},
      {"value type 3", domainBytes(0, 1, 3, 3, 12), "Unknown", "Invalid value type 3",
       parser_log::kInvalidValueType.line},
      {"reserved field ignored", domainBytes(0xFFFFFFFF, 2, 3, 2, 24), "", "", 0},
  };
  for (const Case& c : cases) {
    LogCapture log;
    auto db = parseBytes(fileWithDomainSection(c.section));
    if (c.error.empty()) {
      ASSERT_TRUE(db.ok()) << c.what << ": " << errorText(db.error());
      EXPECT_EQ(db->domainEntries().size(), (c.section.size() - 10) / 12) << c.what;
    } else {
      ASSERT_FALSE(db.ok()) << c.what;
      EXPECT_EQ(errorText(db.error()), c.error) << c.what;
    }
    std::vector<CapturedRecord> expected;
    if (!c.message.empty()) expected.push_back(databaseRecord(c.line, c.message));
    EXPECT_EQ(log.take(), expected) << c.what;
  }
}

TEST(DatabaseParserTest, EntriesKeepFileOrder) {
  RawDatabase raw;
  raw.entries = {{UINT64_MAX, 1}, {1, 2}, {1, 3}, {uint64_t{1} << 63, 4}};
  auto db = parseBytes(dbtools::encodeDatabaseFile(raw));
  ASSERT_TRUE(db.ok());
  expectSameTables(*db, raw);
}

TEST(DatabaseParserTest, BrokenStreamsFailWithIo) {
  LogCapture log;
  // Not a zlib stream at all, with a matching checksum.
  {
    FileLayout layout = dbtools::layoutDatabaseFile(smallDatabase());
    layout.domainPayload = {0x12, 0x34, 0x56, 0x78, 0x9A};
    dbtools::refreshSizesAndChecksums(layout);
    auto db = parseBytes(dbtools::serializeLayout(layout));
    ASSERT_FALSE(db.ok());
    EXPECT_EQ(errorText(db.error()), kCorruptStream);
  }
  // A valid stream that ends before the stated size.
  {
    FileLayout layout = dbtools::layoutDatabaseFile(smallDatabase());
    layout.domainUncompressedSize += 12;
    dbtools::refreshChecksums(layout);
    auto db = parseBytes(dbtools::serializeLayout(layout));
    ASSERT_FALSE(db.ok());
    EXPECT_EQ(errorText(db.error()), kUnexpectedEnd);
  }
  // A stream cut inside: input runs out.
  {
    FileLayout layout = dbtools::layoutDatabaseFile(smallDatabase());
    layout.domainPayload.resize(layout.domainPayload.size() / 2);
    dbtools::refreshSizesAndChecksums(layout);
    auto db = parseBytes(dbtools::serializeLayout(layout));
    ASSERT_FALSE(db.ok());
    EXPECT_EQ(errorText(db.error()), kUnexpectedEnd);
  }
  // A table header that would be rejected, in a stream that breaks later: the stream's
  // failure comes first, as the section inflates whole before its header is judged.
  {
    std::vector<uint8_t> stream =
        dbtools::zlibCompress(domainBytes(0, 1, 9, 2, 12), {.level = 9, .stored = true});
    stream.back() ^= 0xFF;  // the Adler-32 trailer
    FileLayout layout = dbtools::layoutDatabaseFile(smallDatabase());
    layout.domainPayload = stream;
    layout.domainUncompressedSize = 22;
    dbtools::refreshSizesAndChecksums(layout);
    auto db = parseBytes(dbtools::serializeLayout(layout));
    ASSERT_FALSE(db.ok());
    EXPECT_EQ(errorText(db.error()), kCorruptStream);
  }
  // Broken combination stream.
  {
    FileLayout layout = dbtools::layoutDatabaseFile(smallDatabase());
    layout.combinationPayload = {0x78, 0x9C, 0xFF, 0xFF, 0xFF};
    dbtools::refreshSizesAndChecksums(layout);
    auto db = parseBytes(dbtools::serializeLayout(layout));
    ASSERT_FALSE(db.ok());
    EXPECT_EQ(errorText(db.error()), kCorruptStream);
  }
  EXPECT_TRUE(log.take().empty());
}

TEST(DatabaseParserTest, OutputBeyondTheStatedSizeIsIgnored) {
  FileLayout layout = dbtools::layoutDatabaseFile(smallDatabase());
  // The domain stream holds two entries, the header states one.
  layout.domainPayload = dbtools::zlibCompress(domainBytes(0, 1, 3, 2, 24), {});
  layout.domainUncompressedSize = 22;
  // The combination stream carries extra bytes after the offsets.
  std::vector<uint8_t> combinations = {5, 7, 0, 0, 9, 9, 9, 9};
  layout.combinationPayload = dbtools::zlibCompress(combinations, {});
  layout.combinationBytes = 2;
  layout.combinationCount = 1;
  layout.combinationIdSize = 2;
  layout.trailing = {0xDE, 0xAD};
  dbtools::refreshSizesAndChecksums(layout);
  auto db = parseBytes(dbtools::serializeLayout(layout));
  ASSERT_TRUE(db.ok()) << errorText(db.error());
  EXPECT_EQ(db->domainEntries().size(), 1u);
  EXPECT_EQ(db->categoryCombinations().size(), 2u);
  ASSERT_EQ(db->combinationOffsets().size(), 1u);
  EXPECT_EQ(db->combinationOffsets()[0], 0u);
}

TEST(DatabaseParserTest, CombinationIdSizes) {
  RawDatabase raw = smallDatabase();
  raw.combinationOffsets = {0, 2, 0x12345};
  raw.combinationIdSize = 4;
  {
    auto db = parseBytes(dbtools::encodeDatabaseFile(raw));
    ASSERT_TRUE(db.ok());
    expectSameTables(*db, raw);
  }
  raw.combinationOffsets = {0, 2, 0xFFFF};
  raw.combinationIdSize = 2;
  {
    auto db = parseBytes(dbtools::encodeDatabaseFile(raw));
    ASSERT_TRUE(db.ok());
    expectSameTables(*db, raw);
  }
  for (uint8_t size : {0, 1, 3, 8, 255}) {
    LogCapture log;
    raw.combinationIdSize = size;
    auto db = parseBytes(dbtools::encodeDatabaseFile(raw));
    ASSERT_FALSE(db.ok());
    EXPECT_EQ(db.error(), LookupError::invalidIdSize(size));
    EXPECT_EQ(log.take(), std::vector<CapturedRecord>{databaseRecord(
                              parser_log::kInvalidIdSize.line, "Invalid combination id size " +
                                                                   std::to_string(size) +
                                                                   ". Only 2 or 4 supported.")});
  }
  // The rest of the header is not read after a bad size: a file ending right there still
  // reports the size.
  std::vector<uint8_t> file = dbtools::encodeDatabaseFile(raw);
  const size_t sizeOffset = 28 + dbtools::layoutDatabaseFile(raw).domainPayload.size() + 8;
  file.resize(sizeOffset + 1);
  auto db = parseBytes(file);
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error(), LookupError::invalidIdSize(255));
}

TEST(DatabaseParserTest, EmptyCombinationSectionIsOnlyChecksummed) {
  FileLayout layout = dbtools::layoutDatabaseFile(smallDatabase());
  layout.combinationBytes = 0;
  layout.combinationCount = 0;
  layout.combinationPayload = {'n', 'o', 't', ' ', 'z', 'l', 'i', 'b'};
  dbtools::refreshSizesAndChecksums(layout);
  auto db = parseBytes(dbtools::serializeLayout(layout));
  ASSERT_TRUE(db.ok()) << errorText(db.error());
  EXPECT_TRUE(db->categoryCombinations().empty());
  EXPECT_TRUE(db->combinationOffsets().empty());
  EXPECT_FALSE(db->hasCombinations());
  EXPECT_EQ(db->domainEntries().size(), 4u);
}

TEST(DatabaseParserTest, HeaderSizesNeverAllocateBeyondTheFile) {
  LogCapture log;
  struct Case {
    const char* what;
    void (*change)(FileLayout&);
    bool refreshCrc;
  };
  const Case cases[] = {
      {"C1 of 4 GiB - 1", [](FileLayout& l) { l.domainCompressedSize = 0xFFFFFFFF; }, false},
      {"U1 of 4 GiB - 1", [](FileLayout& l) { l.domainUncompressedSize = 0xFFFFFFFF; }, true},
      {"U1 of 10 + 12 x 357913941",
       [](FileLayout& l) { l.domainUncompressedSize = 10 + 12u * 357913941u; }, true},
      {"C2 of 4 GiB - 1", [](FileLayout& l) { l.combinationCompressedSize = 0xFFFFFFFF; }, false},
      {"A and B of 4 GiB - 1",
       [](FileLayout& l) {
         l.combinationBytes = 0xFFFFFFFF;
         l.combinationCount = 0xFFFFFFFF;
         l.combinationIdSize = 4;
       },
       true},
  };
  for (const Case& c : cases) {
    FileLayout layout = dbtools::layoutDatabaseFile(smallDatabase());
    c.change(layout);
    if (c.refreshCrc) dbtools::refreshChecksums(layout);
    const std::vector<uint8_t> file = dbtools::serializeLayout(layout);
    ASSERT_LT(file.size(), 200u);
    uint64_t requested = 0;
    {
      AllocationCounter counter;
      auto db = parseBytes(file);
      ASSERT_FALSE(db.ok()) << c.what;
      EXPECT_EQ(db.error().kind(), LookupErrorKind::Io) << c.what;
      requested = counter.totalRequested();
    }
    // zlib's state and window plus the parser's staging buffer, nothing sized by the header.
    EXPECT_LT(requested, 1024u * 1024) << c.what;
  }
  // The domain section's stream rules the outcome when the size is out of reach: a huge U1
  // over a valid stream is a short stream.
  FileLayout layout = dbtools::layoutDatabaseFile(smallDatabase());
  layout.domainUncompressedSize = 0xFFFFFFF0;
  dbtools::refreshChecksums(layout);
  auto db = parseBytes(dbtools::serializeLayout(layout));
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(errorText(db.error()), kUnexpectedEnd);
  EXPECT_TRUE(log.take().empty());
}

// Live and peak bytes of the core's allocations while one object lives (a size header in front
// of each block), and the largest block.
class PeakMeter {
 public:
  PeakMeter() : previous_(allocationHooks) {
    live_ = peak_ = largest_ = 0;
    allocationHooks = {&PeakMeter::allocate, &PeakMeter::release, &PeakMeter::reallocate};
  }
  ~PeakMeter() { allocationHooks = previous_; }
  PeakMeter(const PeakMeter&) = delete;
  PeakMeter& operator=(const PeakMeter&) = delete;

  size_t live() const { return live_; }
  size_t peak() const { return peak_; }
  size_t largest() const { return largest_; }

 private:
  static constexpr size_t kHeader = 16;
  static void count(size_t size) {
    peak_ = std::max(peak_, live_);
    largest_ = std::max(largest_, size);
  }
  static void* allocate(size_t size) {
    auto* raw = static_cast<size_t*>(std::malloc(size + kHeader));
    if (raw == nullptr) return nullptr;
    *raw = size;
    live_ += size;
    count(size);
    return reinterpret_cast<char*>(raw) + kHeader;
  }
  static void release(void* block) {
    if (block == nullptr) return;
    auto* raw = reinterpret_cast<size_t*>(static_cast<char*>(block) - kHeader);
    live_ -= *raw;
    std::free(raw);
  }
  static void* reallocate(void* block, size_t size) {
    if (block == nullptr) return allocate(size);
    auto* raw = reinterpret_cast<size_t*>(static_cast<char*>(block) - kHeader);
    const size_t old = *raw;
    auto* fresh = static_cast<size_t*>(std::realloc(raw, size + kHeader));
    if (fresh == nullptr) return nullptr;
    *fresh = size;
    live_ = live_ - old + size;
    count(size);
    return reinterpret_cast<char*>(fresh) + kHeader;
  }

  static inline size_t live_ = 0;
  static inline size_t peak_ = 0;
  static inline size_t largest_ = 0;
  AllocationHooks previous_;
};

// Uniform ascending keys (a real table's) are laid out in the line table batch by batch as they
// inflate, from a payload read into the table's own tail: no flat copy, no payload block, the
// line table is the largest block and the load's peak stays within the compressed payloads +
// the final tables + 1 MiB. A key that stops ascending, early or in the last batch, or keys
// crowding into a few lines give the line table up: the entries so far move to a flat table in
// file order and the stream goes on into it, the given-up lines being the only extra memory.
// Either way every answer is the reference search's.
TEST(DatabaseParserTest, LargeTablesLoadWithinPayloadsPlusFinalTables) {
  enum class Shape { Uniform, RepeatEarly, RepeatInLastBatch, Crowded };
  const struct {
    const char* what;
    Shape shape;
  } shapes[] = {{"uniform", Shape::Uniform},
                {"repeated key early", Shape::RepeatEarly},
                {"repeated key in the last batch", Shape::RepeatInLastBatch},
                {"crowded keys", Shape::Crowded}};
  constexpr uint32_t kCount = 60000;
  for (const auto& [what, shape] : shapes) {
    RawDatabase raw = smallDatabase();
    raw.entries.clear();
    std::mt19937_64 random(kCount);
    for (uint32_t i = 0; i < kCount; ++i) {
      // Crowded: ascending, but every key's top byte is zero.
      const uint64_t key =
          shape == Shape::Crowded ? uint64_t{i} << 40 | (random() & 0xFFFFFFFFFFu) : random();
      raw.entries.push_back({key, i});
    }
    dbtools::sortEntriesByKey(raw.entries);
    if (shape == Shape::RepeatEarly) raw.entries[100].key = raw.entries[99].key;
    if (shape == Shape::RepeatInLastBatch) {
      raw.entries[kCount - 5].key = raw.entries[kCount - 6].key;
    }
    FileLayout layout = dbtools::layoutDatabaseFile(raw, {.level = 6, .stored = false});
    const size_t payloads = layout.domainPayload.size() + layout.combinationPayload.size();
    {
      PeakMeter meter;
      auto db = parseBytes(dbtools::serializeLayout(layout));
      ASSERT_TRUE(db.ok()) << what << ": " << errorText(db.error());
      const size_t finalTables = meter.live();
      const size_t givenUp = shape == Shape::Uniform ? 0 : DomainLines::bytesFor(kCount);
      EXPECT_LE(meter.peak(), payloads + finalTables + givenUp + (size_t{1} << 20)) << what;
      EXPECT_EQ(db->usesIndexedSearch(), shape == Shape::Uniform) << what;
      if (shape == Shape::Uniform) {
        // The line table, with room to align it.
        EXPECT_GE(meter.largest(), DomainLines::bytesFor(kCount)) << what;
        EXPECT_LE(meter.largest(), DomainLines::bytesFor(kCount) + alignof(DomainLine)) << what;
        EXPECT_EQ(db->domainBytes(), DomainLines::bytesFor(kCount)) << what;
      } else {
        EXPECT_EQ(db->domainBytes(), size_t{kCount} * dbformat::kStoredEntrySize) << what;
      }
      expectSameTables(*db, raw);
      for (const DomainEntry& entry : raw.entries) {
        for (const uint64_t key : {uint64_t{entry.key}, entry.key + 1}) {
          const Result<uint32_t> found = db->findKey(key);
          const Result<uint32_t> reference =
              searchByProbeOrder(raw.entries.data(), raw.entries.size(), key);
          ASSERT_EQ(found.ok(), reference.ok()) << what << " " << key;
          if (found.ok()) {
            ASSERT_EQ(*found, *reference) << what << " " << key;
          }
        }
      }
    }

    // A stream that goes on for 1000 entries past the stated count: they are never read, though
    // their compressed bytes sit ahead of the lines until the input moves out of the table.
    {
      std::vector<DomainEntry> longer = raw.entries;
      for (uint32_t i = 0; i < 1000; ++i) longer.push_back({random(), i});
      std::vector<uint8_t> section = dbtools::domainSectionBytes(longer);
      for (int b = 0; b < 4; ++b) section[4 + b] = static_cast<uint8_t>(kCount >> (8 * b));
      FileLayout extended = layout;
      extended.domainPayload = dbtools::zlibCompress(section, {.level = 6, .stored = false});
      extended.domainCompressedSize = static_cast<uint32_t>(extended.domainPayload.size());
      dbtools::refreshChecksums(extended);
      auto db = parseBytes(dbtools::serializeLayout(extended));
      ASSERT_TRUE(db.ok()) << what << ": " << errorText(db.error());
      expectSameTables(*db, raw);
    }

    // The same stream under a count and size that claim 1000 entries more: short, not garbage.
    std::vector<uint8_t> section = dbtools::domainSectionBytes(raw.entries);
    const uint32_t claimed = kCount + 1000;
    for (int b = 0; b < 4; ++b) section[4 + b] = static_cast<uint8_t>(claimed >> (8 * b));
    layout.domainPayload = dbtools::zlibCompress(section, {.level = 6, .stored = false});
    layout.domainCompressedSize = static_cast<uint32_t>(layout.domainPayload.size());
    layout.domainUncompressedSize += 12 * 1000;
    dbtools::refreshChecksums(layout);
    auto shortStream = parseBytes(dbtools::serializeLayout(layout));
    ASSERT_FALSE(shortStream.ok()) << what;
    EXPECT_EQ(errorText(shortStream.error()), kUnexpectedEnd) << what;
  }
}

// A table the allocator refuses fails the parse with an error, not the process: whichever
// request is refused (the line table, the flat table or its growth, the combination tables, the
// staging buffer, zlib's state), the parse answers Io(OutOfMemory), logs nothing and gives back
// every block it took.
TEST(DatabaseParserTest, RefusedAllocationsFailTheParseAndLeaveNothing) {
  const std::string outOfMemory =
      "Io(Error { kind: OutOfMemory, message: \"memory allocation failed\" })";
  struct Shape {
    const char* what;
    RawDatabase raw;
  };
  std::vector<Shape> shapes;
  {
    // A real table's uniform ascending keys: laid out in the line table as they inflate.
    RawDatabase raw = smallDatabase();
    raw.entries.clear();
    std::mt19937_64 random(7);
    for (uint32_t i = 0; i < 160000; ++i) raw.entries.push_back({random(), i});
    dbtools::sortEntriesByKey(raw.entries);
    shapes.push_back({"ordinary table", raw});
    // A repeated key in the last batch: the line table is given up, the stream inflates again
    // into a flat table.
    RawDatabase repeated = raw;
    repeated.entries[159990].key = repeated.entries[159989].key;
    shapes.push_back({"table that stops ascending", repeated});
    // So compressible that the table grows as its entries arrive.
    for (uint32_t i = 0; i < raw.entries.size(); ++i) raw.entries[i] = {uint64_t{i} << 32, 1};
    shapes.push_back({"highly compressible table", raw});
    // Large combination tables.
    RawDatabase combinations = smallDatabase();
    combinations.categoryCombinations.assign(3000000, 5);
    combinations.combinationOffsets.assign(300000, 0);
    shapes.push_back({"large combination tables", combinations});
  }
  for (const Shape& shape : shapes) {
    const std::vector<uint8_t> file =
        dbtools::encodeDatabaseFile(shape.raw, {.level = 6, .stored = false});
    ASSERT_LT(file.size(), 2000000u) << shape.what;
    uint64_t largest = 0;
    {
      AllocationCounter counter;
      auto db = parseBytes(file);
      ASSERT_TRUE(db.ok()) << shape.what << ": " << errorText(db.error());
      largest = counter.largestRequest();
    }
    ASSERT_GT(largest, 1000000u) << shape.what;
    // Every threshold from just below the largest request down to refusing everything.
    for (uint64_t limit = largest - 1;; limit /= 2) {
      LogCapture log;
      AllocationCounter counter;
      counter.refuseAbove(static_cast<size_t>(limit));
      {
        auto db = parseBytes(file);
        ASSERT_FALSE(db.ok()) << shape.what << ", refusing above " << limit;
        EXPECT_EQ(errorText(db.error()), outOfMemory) << shape.what << ", limit " << limit;
      }
      EXPECT_GT(counter.refusals(), 0u);
      EXPECT_EQ(counter.liveBlocks(), 0) << shape.what << ", limit " << limit;
      EXPECT_TRUE(log.take().empty()) << shape.what << ", limit " << limit;
      if (limit == 0) break;
    }
  }
}

TEST(DatabaseParserTest, ZlibAllocatesThroughTheCoreAllocator) {
  const std::vector<uint8_t> file = dbtools::encodeDatabaseFile(smallDatabase());
  AllocationCounter counter;
  ASSERT_TRUE(parseBytes(file).ok());
  // The inflate window alone is 32 KiB.
  EXPECT_GE(counter.largestRequest(), 32u * 1024);
}

// POSIX descriptors and texts; the Windows variants are in tests/port/platform_file_test.cc.
#if !defined(_WIN32)
TEST(DatabaseParserTest, ReadsFromPipes) {
  RawDatabase raw;
  for (uint32_t i = 0; i < 30000; ++i)
    raw.entries.push_back({uint64_t{i} * 0x9E3779B97F4A7C15u, i});
  dbtools::sortEntriesByKey(raw.entries);
  raw.categoryCombinations = {1, 2, 3};
  raw.combinationOffsets = {0, 1};
  const std::vector<uint8_t> file = dbtools::encodeDatabaseFile(raw, {.level = 1, .stored = true});
  for (const size_t length : {file.size(), file.size() - 1, size_t{20000}}) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::thread writer([&] {
      size_t written = 0;
      while (written < length) {
        const ssize_t got = ::write(fds[1], file.data() + written, length - written);
        if (got <= 0) break;
        written += static_cast<size_t>(got);
      }
      ::close(fds[1]);
    });
    auto db = parseDatabase(PlatformFile(fds[0]));
    writer.join();
    if (length == file.size()) {
      ASSERT_TRUE(db.ok()) << errorText(db.error());
      expectSameTables(*db, raw);
    } else {
      ASSERT_FALSE(db.ok());
      EXPECT_EQ(errorText(db.error()), kUnexpectedEnd);
    }
  }
}

bool descriptorIsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

TEST(DatabaseParserTest, ClosesTheFileOnEveryPath) {
  LogCapture log;
  const std::vector<uint8_t> good = dbtools::encodeDatabaseFile(smallDatabase());
  std::vector<uint8_t> badMagic = good;
  badMagic[0] = 'X';
  std::vector<uint8_t> badCrc = good;
  badCrc[30] ^= 1;
  for (const std::vector<uint8_t>& bytes :
       {good, badMagic, badCrc, std::vector<uint8_t>(good.begin(), good.begin() + 40)}) {
    PlatformFile file = memoryFile(bytes);
    const int fd = static_cast<int>(file.nativeHandle());
    ASSERT_TRUE(descriptorIsOpen(fd));
    (void)parseDatabase(std::move(file));
    EXPECT_FALSE(descriptorIsOpen(fd));
  }
  log.take();
}

TEST(PlatformFileTest, OpenAndReadFailuresCarryTheSystemError) {
  auto missing = PlatformFile::openForReading("no-such-folder/prsm.db");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(errorText(missing.error()),
            "Io(Os { code: 2, kind: NotFound, message: \"No such file or directory\" })");

  // A path given with its length only, not terminated: the bytes after it are not part of it.
  const char text[] = "no-such-folder/prsm.dbXYZ";
  auto cut = PlatformFile::openForReading(std::string_view(text, 3));
  ASSERT_FALSE(cut.ok());

  // A directory is refused at the open, with the error its first read would give.
  auto folder = PlatformFile::openForReading(".");
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), LookupError::io(ioErrorFromSystem(EISDIR)));
}

// Opens `path` with a guard that releases a reader blocked on a FIFO after two seconds.
Result<PlatformFile> openGuarded(const std::string& path, const std::string& fifo, bool* blocked) {
  testing_support::FifoReleaser releaser(fifo, std::chrono::seconds(2));
  Result<PlatformFile> file = PlatformFile::openForReading(path);
  if (file.ok()) {
    // A reader that got through the open would block here next.
    uint8_t byte;
    (void)file->readExact(&byte, 1);
  }
  releaser.done();
  *blocked = releaser.hadToRelease();
  return file;
}

TEST(PlatformFileTest, OpensOnlyRegularFilesAndNeverBlocks) {
  testing_support::TempFolder folder;
  const std::string fifo = folder.file("fifo");
  ASSERT_TRUE(testing_support::makeFifo(fifo));
  ASSERT_EQ(::symlink("/dev/zero", folder.file("zero").c_str()), 0);
  ASSERT_EQ(::symlink(fifo.c_str(), folder.file("link-to-fifo").c_str()), 0);
  const int socket = testing_support::bindUnixSocket(folder.file("socket"));
  ASSERT_GE(socket, 0);

  const std::string notRegular =
      "Io(Error { kind: InvalidInput, message: \"not a regular file\" })";
  for (const char* name : {"fifo", "link-to-fifo", "zero", "socket"}) {
    bool blocked = false;
    auto file = openGuarded(folder.file(name), fifo, &blocked);
    EXPECT_FALSE(blocked) << name;
    ASSERT_FALSE(file.ok()) << name;
    EXPECT_EQ(errorText(file.error()), notRegular) << name;
  }
  ::close(socket);

  // A regular file behind a link is read as usual, and reads block as before.
  folder.writeFile("db", kWorkedExample);
  ASSERT_EQ(::symlink(folder.file("db").c_str(), folder.file("link-to-db").c_str()), 0);
  auto linked = PlatformFile::openForReading(folder.file("link-to-db"));
  ASSERT_TRUE(linked.ok());
  EXPECT_EQ(::fcntl(static_cast<int>(linked->nativeHandle()), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_TRUE(parseDatabase(std::move(linked).value()).ok());
}
#endif  // !defined(_WIN32)

}  // namespace
}  // namespace urlskip
