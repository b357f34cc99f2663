#include "src/db/parser.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "src/db/format.h"
#include "src/port/os_error.h"
#include "src/base/allocation_hooks.h"
#include "tests/support/database_test_support.h"
#include "tests/support/log_capture.h"
#include "tools/dbtools/database_encoder.h"
#include "tools/dbtools/raw_database.h"

namespace urlskip {
namespace {

using dbtools::EncodeOptions;
using dbtools::FileLayout;
using dbtools::RawDatabase;
using testing_support::CapturedRecord;
using testing_support::LogCapture;
using testing_support::memoryFile;

// The complete 93-byte file of the format's worked example.
const std::vector<uint8_t> kWorkedExample = {
    0x50, 0x45, 0x4C, 0x4C, 0x02, 0x00, 0x01, 0x00, 0x4D, 0x41, 0x50, 0x58, 0x50, 0x52, 0x53,
    0x4D, 0x21, 0x00, 0x00, 0x00, 0x16, 0x00, 0x00, 0x00, 0x6F, 0x20, 0x9F, 0xC3, 0x78, 0x01,
    0x01, 0x16, 0x00, 0xE9, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x02,
    0x90, 0x01, 0x50, 0x98, 0x3C, 0xD2, 0x4F, 0xB0, 0x01, 0x00, 0x00, 0x00, 0x1C, 0x9B, 0x03,
    0x8E, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x0F, 0x00, 0x00, 0x00, 0xA3,
    0x66, 0x37, 0xB6, 0x78, 0x01, 0x01, 0x04, 0x00, 0xFB, 0xFF, 0x05, 0x07, 0x00, 0x00, 0x00,
    0x2D, 0x00, 0x0D,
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

void expectSameTables(const CategoryDatabase& db, const RawDatabase& raw) {
  ASSERT_EQ(db.domainEntries().size(), raw.entries.size());
  for (size_t i = 0; i < raw.entries.size(); ++i) {
    EXPECT_EQ(db.domainEntries()[i].key, raw.entries[i].key) << i;
    EXPECT_EQ(db.domainEntries()[i].value, raw.entries[i].value) << i;
  }
  EXPECT_EQ(std::vector<uint8_t>(db.categoryCombinations().begin(), db.categoryCombinations().end()),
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
  ASSERT_EQ(db->domainEntries().size(), 1u);
  EXPECT_EQ(db->domainEntries()[0].key, 0xB04FD23C98500190u);
  EXPECT_EQ(db->domainEntries()[0].value, 1u);
  EXPECT_EQ(*db->findDomain("abc"), 1u);
  EXPECT_EQ(std::vector<uint8_t>(db->categoryCombinations().begin(),
                                 db->categoryCombinations().end()),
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
      {"file magic AAAA", [](FileLayout& l) { l.fileMagic = 0x41414141; }, kLineInvalidFileMagic,
       "Invalid file magic: 1094795585"},
      {"version 3", [](FileLayout& l) { l.fileVersion = 3; }, kLineInvalidFileVersion,
       "Invalid file version: 3"},
      {"unpack type 0", [](FileLayout& l) { l.unpackType = 0; }, kLineInvalidUnpackType,
       "Invalid unpack type: 0"},
      {"db magic", [](FileLayout& l) { l.dbMagic = 0x4D41505A; }, kLineInvalidDbMagic,
       "Invalid db magic: 1296126042"},
      {"collection magic", [](FileLayout& l) { l.collectionMagic = 0xFFFFFFFF; },
       kLineInvalidCollectionMagic, "Invalid collection magic: 4294967295"},
      // Several fields wrong: only the first in check order is reported.
      {"version and magics",
       [](FileLayout& l) {
         l.fileVersion = 65535;
         l.unpackType = 7;
         l.collectionMagic = 0;
       },
       kLineInvalidFileVersion, "Invalid file version: 65535"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    FileLayout layout = dbtools::layoutDatabaseFile(smallDatabase());
    c.change(layout);
    auto db = parseBytes(dbtools::serializeLayout(layout));
    ASSERT_FALSE(db.ok()) << c.what;
    EXPECT_EQ(db.error().kind(), LookupErrorKind::Unknown) << c.what;
    EXPECT_EQ(log.take(), std::vector<CapturedRecord>{databaseRecord(c.line, c.message)})
        << c.what;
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
  for (const std::vector<uint8_t>& file :
       {kWorkedExample, dbtools::encodeDatabaseFile(raw)}) {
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
       kLineInvalidDomainCrc, "Invalid crc32"},
      {"domain uncompressed size", [](FileLayout& l) { l.domainUncompressedSize += 12; },
       kLineInvalidDomainCrc, "Invalid crc32"},
      {"domain stored crc", [](FileLayout& l) { l.domainCrc ^= 1; }, kLineInvalidDomainCrc,
       "Invalid crc32"},
      {"combination payload byte", [](FileLayout& l) { l.combinationPayload[2] ^= 0x01; },
       kLineInvalidCombinationCrc, "Invalid crc32 for combinations"},
      {"combination bytes A", [](FileLayout& l) { l.combinationBytes += 1; },
       kLineInvalidCombinationCrc, "Invalid crc32 for combinations"},
      {"combination count B", [](FileLayout& l) { l.combinationCount -= 1; },
       kLineInvalidCombinationCrc, "Invalid crc32 for combinations"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    FileLayout layout = dbtools::layoutDatabaseFile(smallDatabase());
    c.change(layout);
    auto db = parseBytes(dbtools::serializeLayout(layout));
    ASSERT_FALSE(db.ok()) << c.what;
    EXPECT_EQ(db.error().kind(), LookupErrorKind::Unknown) << c.what;
    EXPECT_EQ(log.take(), std::vector<CapturedRecord>{databaseRecord(c.line, c.message)})
        << c.what;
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
       "Initialization data is too small.", kLineDomainDataTooSmall},
      {"U1 8", std::vector<uint8_t>(header.begin(), header.begin() + 8), "Unknown",
       "Initialization data is too small.", kLineDomainDataTooSmall},
      {"U1 7", std::vector<uint8_t>(header.begin(), header.begin() + 7), kUnexpectedEnd, "", 0},
      {"U1 0", {}, kUnexpectedEnd, "", 0},
      {"one spare byte", domainBytes(0, 2, 3, 2, 25), "Unknown",
       "Initialization data is too small.", kLineDomainDataTooSmall},
      {"one entry short", domainBytes(0, 2, 3, 2, 12), "Unknown",
       "Initialization data is too small.", kLineDomainDataTooSmall},
      {"N huge", domainBytes(0, 0xFFFFFFFF, 3, 2, 12), "Unknown",
       "Initialization data is too small.", kLineDomainDataTooSmall},
      {"key type 4", domainBytes(0, 1, 4, 2, 12), "Unknown", "Invalid key type 4",
       kLineInvalidKeyType},
      {"value type 3", domainBytes(0, 1, 3, 3, 12), "Unknown", "Invalid value type 3",
       kLineInvalidValueType},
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
                              kLineInvalidIdSize, "Invalid combination id size " +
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

// Counts what the core asks of the allocator while a test runs.
class AllocationCounter {
 public:
  AllocationCounter() : saved_(allocationHooks) {
    total() = 0;
    largest() = 0;
    allocationHooks = {&allocate, saved_.release, &reallocate};
    previous() = saved_;
  }
  ~AllocationCounter() { allocationHooks = saved_; }
  static uint64_t totalRequested() { return total(); }
  static uint64_t largestRequest() { return largest(); }

 private:
  static std::atomic<uint64_t>& total() {
    static std::atomic<uint64_t> value{0};
    return value;
  }
  static std::atomic<uint64_t>& largest() {
    static std::atomic<uint64_t> value{0};
    return value;
  }
  static AllocationHooks& previous() {
    static AllocationHooks hooks;
    return hooks;
  }
  static void note(size_t size) {
    total() += size;
    if (size > largest()) largest() = size;
  }
  static void* allocate(size_t size) {
    note(size);
    return previous().allocate(size);
  }
  static void* reallocate(void* block, size_t size) {
    note(size);
    return previous().reallocate(block, size);
  }
  AllocationHooks saved_;
};

TEST(DatabaseParserTest, HeaderSizesNeverAllocateBeyondTheFile) {
  LogCapture log;
  struct Case {
    const char* what;
    void (*change)(FileLayout&);
    bool refreshCrc;
  };
  const Case cases[] = {
      {"C1 of 4 GiB - 1", [](FileLayout& l) { l.domainCompressedSize = 0xFFFFFFFF; }, false},
      {"U1 of 4 GiB - 1",
       [](FileLayout& l) { l.domainUncompressedSize = 0xFFFFFFFF; }, true},
      {"U1 of 10 + 12 x 357913941",
       [](FileLayout& l) { l.domainUncompressedSize = 10 + 12u * 357913941u; }, true},
      {"C2 of 4 GiB - 1", [](FileLayout& l) { l.combinationCompressedSize = 0xFFFFFFFF; },
       false},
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
      requested = AllocationCounter::totalRequested();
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

// A table larger than its payload gets the payload read into its own tail and inflates forward
// in the same block; the unread input moves out when the output closes in on it, however the
// compressibility is spread over the stream.
TEST(DatabaseParserTest, LargeTablesInflateOverTheirOwnPayload) {
  struct Shape {
    const char* what;
    bool repeatedFirstHalf;
    bool repeatedSecondHalf;
  };
  const Shape shapes[] = {{"uniform", false, false},
                          {"compressible first half", true, false},
                          {"compressible second half", false, true}};
  constexpr uint32_t kCount = 60000;
  for (const Shape& shape : shapes) {
    RawDatabase raw = smallDatabase();
    raw.entries.clear();
    std::mt19937_64 random(kCount);
    for (uint32_t i = 0; i < kCount; ++i) {
      const bool repeated = i < kCount / 2 ? shape.repeatedFirstHalf : shape.repeatedSecondHalf;
      // Ascending keys with five random low bytes, about as compressible as a real table.
      const uint64_t key = uint64_t{i} << 40 | (random() & 0xFFFFFFFFFFu);
      raw.entries.push_back(repeated ? DomainEntry{42, 1} : DomainEntry{key, i});
    }
    FileLayout layout = dbtools::layoutDatabaseFile(raw, {.level = 6, .stored = false});
    const uint64_t tableBytes = uint64_t{kCount} * dbformat::kStoredEntrySize;
    // Room for the payload in the table's tail, with space to spare.
    ASSERT_GT(tableBytes, layout.domainCompressedSize + (uint64_t{128} << 10)) << shape.what;
    {
      AllocationCounter counter;
      auto db = parseBytes(dbtools::serializeLayout(layout));
      ASSERT_TRUE(db.ok()) << shape.what << ": " << errorText(db.error());
      expectSameTables(*db, raw);
      if (!shape.repeatedFirstHalf && !shape.repeatedSecondHalf) {
        // No block of the payload's size besides the table (the rest: staging, zlib, index).
        EXPECT_EQ(AllocationCounter::largestRequest(), tableBytes);
        EXPECT_LT(AllocationCounter::totalRequested(),
                  tableBytes + layout.domainCompressedSize * 3 / 4);
        // The index built slice by slice during the load answers as the probe order does.
        ASSERT_TRUE(db->usesIndexedSearch());
        for (const DomainEntry& entry : raw.entries) {
          for (const uint64_t key : {uint64_t{entry.key}, entry.key + 1}) {
            const Result<uint32_t> fast = db->findKey(key);
            const Result<uint32_t> reference = db->findKeyByProbeOrder(key);
            ASSERT_EQ(fast.ok(), reference.ok()) << key;
            if (fast.ok()) {
              EXPECT_EQ(*fast, *reference) << key;
            }
          }
        }
      } else {
        EXPECT_FALSE(db->usesIndexedSearch()) << shape.what;
      }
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
    ASSERT_FALSE(shortStream.ok()) << shape.what;
    EXPECT_EQ(errorText(shortStream.error()), kUnexpectedEnd) << shape.what;
  }
}

TEST(DatabaseParserTest, ZlibAllocatesThroughTheCoreAllocator) {
  const std::vector<uint8_t> file = dbtools::encodeDatabaseFile(smallDatabase());
  AllocationCounter counter;
  ASSERT_TRUE(parseBytes(file).ok());
  // The inflate window alone is 32 KiB.
  EXPECT_GE(AllocationCounter::largestRequest(), 32u * 1024);
}

// POSIX descriptors and texts; the Windows variants are in tests/port/platform_file_test.cc.
#if !defined(_WIN32)
TEST(DatabaseParserTest, ReadsFromPipes) {
  RawDatabase raw;
  for (uint32_t i = 0; i < 30000; ++i) raw.entries.push_back({uint64_t{i} * 0x9E3779B97F4A7C15u, i});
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

  auto folder = PlatformFile::openForReading(".");
  ASSERT_TRUE(folder.ok());
  uint8_t byte;
  Status read = folder->readExact(&byte, 1);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), LookupError::io(ioErrorFromSystem(EISDIR)));
  auto db = parseDatabase(std::move(folder).value());
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error(), LookupError::io(ioErrorFromSystem(EISDIR)));
}
#endif  // !defined(_WIN32)

}  // namespace
}  // namespace urlskip
