// The publication library: signatures that minisign's format defines, the manifest, and deltas
// that rebuild the target file byte for byte and refuse damaged input.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "src/db/format.h"
#include "tools/dbtools/database_encoder.h"
#include "tools/dbtools/raw_database.h"
#include "tools/publish/delta.h"
#include "tools/publish/delta_format.h"
#include "tools/publish/digest.h"
#include "tools/publish/manifest.h"
#include "tools/publish/signature.h"
#include "tools/publish/signing_keys.h"

namespace urlskip::publish {
namespace {

// Exercises the publication library from end to end: each test builds valid input, checks that it
// round-trips, then damages it and expects a refusal. The signature, key and manifest tests work
// on text, while the delta tests generate databases in memory, encode them to files and rebuild
// one from the other. Random data comes from generators with fixed seeds that the helpers take by
// reference, so each draw depends on the ones before it and reordering calls changes the data. The
// delta steps have an order too: sections are read first, then the target's encoding is found, and
// only then is a delta encoded and applied.
std::span<const uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

class PublishLibraryTest : public ::testing::Test {
 protected:
  // A fatal assertion in SetUp keeps the test body from running, so no test reaches the library's
  // crypto unless startSodium succeeded.
  void SetUp() override { ASSERT_TRUE(startSodium()); }
};

TEST_F(PublishLibraryTest, SignaturesVerifyAndCatchEveryChange) {
  SecretKey key;
  generateKeyPair(&key);
  const std::string data = "the bytes of a published file";
  const std::string signature = signFile(bytesOf(data), key, "file:x\tversion:3");
  std::string comment, error;
  ASSERT_TRUE(verifySignature(bytesOf(data), signature, key.publicKey(), &comment, &error))
      << error;
  EXPECT_EQ(comment, "file:x\tversion:3");

  std::string changed = data;
  changed[3] ^= 1;
  EXPECT_FALSE(verifySignature(bytesOf(changed), signature, key.publicKey(), nullptr, &error));
  EXPECT_EQ(error, "the signature does not match the file");

  std::string otherComment = signature;
  // The replacement is as long as the original, nine characters, so the layout of the signature
  // text is unchanged. The data still matches its own signature, which leaves the comment's
  // signature as the check that has to fail.
  otherComment.replace(otherComment.find("version:3"), 9, "version:9");
  EXPECT_FALSE(verifySignature(bytesOf(data), otherComment, key.publicKey(), nullptr, &error));
  EXPECT_EQ(error, "the trusted comment's signature does not match");

  SecretKey other;
  generateKeyPair(&other);
  EXPECT_FALSE(verifySignature(bytesOf(data), signature, other.publicKey(), nullptr, &error));
  EXPECT_NE(error.find("signed by another key"), std::string::npos);

  EXPECT_FALSE(verifySignature(bytesOf(data), "", key.publicKey(), nullptr, &error));
  EXPECT_FALSE(verifySignature(bytesOf(data), signature.substr(0, signature.size() / 2),
                               key.publicKey(), nullptr, &error));
}

TEST_F(PublishLibraryTest, KeyFilesRoundTripAndHoldNoReadableSecret) {
  SecretKey key;
  generateKeyPair(&key);
  const std::string secretText = secretKeyFileText(key);
  SecretKey read;
  std::string error;
  ASSERT_TRUE(parseSecretKey(secretText, &read, &error)) << error;
  EXPECT_EQ(read.keyId, key.keyId);
  EXPECT_EQ(read.key, key.key);
  PublicKey pub;
  ASSERT_TRUE(parsePublicKey(publicKeyFileText(key.publicKey()), &pub, &error)) << error;
  EXPECT_EQ(pub.key, key.publicKey().key);
  EXPECT_EQ(publicKeyFileText(pub).find(hexText(key.key)), std::string::npos);

  // A damaged secret key (one bit of the seed) is refused, not used to sign.
  std::string line = secretText.substr(secretText.find('\n') + 1);
  // Drops the line end, so that only the base64 of the second line is decoded.
  line.pop_back();
  // In minisign's secret key layout, 6 bytes of algorithm names, a 32-byte salt, two 8-byte limits
  // and the 8-byte key id come to 62, so raw[62] is the first byte of the 64-byte key. A 32-byte
  // checksum follows, which makes 62 + 64 + 32 = 158.
  std::vector<uint8_t> raw(158);
  ASSERT_TRUE(fromBase64(line, raw.data(), raw.size()));
  raw[62] ^= 1;
  EXPECT_FALSE(parseSecretKey(toBase64(raw.data(), raw.size()), &read, &error));
  // A key protected by a password is refused with a message that says so.
  raw[62] ^= 1;
  // The second XOR has put the seed back, so what differs from the good key now is the key
  // derivation field in bytes 2 and 3. "Sc" is minisign's mark for scrypt, used when a password
  // protects the key.
  raw[2] = 'S';
  raw[3] = 'c';
  EXPECT_FALSE(parseSecretKey(toBase64(raw.data(), raw.size()), &read, &error));
  EXPECT_NE(error.find("password"), std::string::npos);
  EXPECT_FALSE(parseSecretKey("untrusted comment: x\nnot base64\n", &read, &error));
}

TEST_F(PublishLibraryTest, ManifestRoundTripsAndRefusesWhatItCannotTrust) {
  Manifest m;
  m.version = 7;
  m.created = "2027-01-02T03:04:05Z";
  const std::string sha(64, 'a');
  m.database = {sha + ".db", sha, 1234};
  m.entries = 99;
  // The delta's base digest is the same 64 b's as the previous database's digest below; deltaFrom
  // is later asked for exactly this value.
  m.deltas.push_back({6, std::string(64, 'b'), {"x.delta", std::string(64, 'c'), 55}});
  m.previous.push_back({6, {"b.db", std::string(64, 'b'), 1200}, 98});
  // The quotes inside the values make the round trip depend on JSON escaping.
  m.sources.push_back({"lists \"one\"", "\"etag\"", "Mon, 01 Jan 2027 00:00:00 GMT"});
  Manifest read;
  std::string error;
  ASSERT_TRUE(parseManifest(manifestJson(m), &read, &error)) << error;
  // Comparing the two serialized texts covers every field that manifestJson writes without
  // comparing the structs member by member.
  EXPECT_EQ(manifestJson(read), manifestJson(m));
  ASSERT_NE(read.deltaFrom(std::string(64, 'b')), nullptr);
  EXPECT_EQ(read.deltaFrom(sha), nullptr);

  const std::string good = manifestJson(m);
  // The first seven replacements leave well-formed JSON, so they have to be refused for their
  // values: wrong format number, wrong type, negative size, a path instead of a plain name,
  // upper-case digest, fractional count. The last one opens an object where the array belongs.
  const struct {
    std::string from, to;
  } damages[] = {
      {"\"format\":1", "\"format\":2"},
      {"\"version\":7", "\"version\":\"7\""},
      {"\"size\":1234", "\"size\":-1"},
      {"\"file\":\"x.delta\"", "\"file\":\"../x.delta\""},
      {"\"file\":\"b.db\"", "\"file\":\"/etc/passwd\""},
      {"\"sha256\":\"" + sha + "\"", "\"sha256\":\"" + std::string(64, 'A') + "\""},
      {"\"entries\":99", "\"entries\":99.5"},
      {"\"deltas\":[", "\"deltas\":{\"a\":["},
  };
  for (const auto& damage : damages) {
    std::string text = good;
    // If the serialized form changes and a pattern no longer occurs, this stops the test before
    // replace would throw on npos.
    ASSERT_NE(text.find(damage.from), std::string::npos) << damage.from;
    text.replace(text.find(damage.from), damage.from.size(), damage.to);
    EXPECT_FALSE(parseManifest(text, &read, &error)) << damage.to;
  }
  EXPECT_FALSE(parseManifest(std::string(40, '['), &read, &error));
  EXPECT_FALSE(parseManifest(good.substr(0, good.size() - 3), &read, &error));
}

// A database of `count` random entries with values in a few combinations.
dbtools::RawDatabase randomDatabase(std::mt19937_64& random, size_t count) {
  dbtools::RawDatabase db;
  for (size_t i = 0; i < count; ++i) {
    // Braced initializers are evaluated left to right, so the key is drawn before the value.
    // Values fall in 1 to 3.
    db.entries.push_back(DomainEntry{random(), static_cast<uint32_t>(1 + random() % 3)});
  }
  // std::unique drops only neighbouring duplicates, so the sort has to come first. The result can
  // hold fewer than `count` entries.
  dbtools::sortEntriesByKey(db.entries);
  db.entries.erase(
      std::unique(db.entries.begin(), db.entries.end(),
                  [](const DomainEntry& a, const DomainEntry& b) { return a.key == b.key; }),
      db.entries.end());
  db.categoryCombinations = {1, 2, 3, 4};
  db.combinationOffsets = {0, 1, 2};
  return db;
}

// Removes, changes and adds about `percent` of the entries each.
dbtools::RawDatabase changedDatabase(std::mt19937_64& random, dbtools::RawDatabase db,
                                     unsigned percent) {
  std::vector<DomainEntry> entries;
  for (const DomainEntry& entry : db.entries) {
    // One roll decides both fates. With percent 30, rolls 0 to 29 drop the entry, 30 to 59 change
    // its value and 60 to 99 keep it as it is.
    const unsigned roll = random() % 100;
    if (roll < percent) continue;
    entries.push_back(entry);
    // The mapping 1 to 2, 2 to 3, 3 to 1 never returns the old value, so a chosen entry really
    // changes.
    if (roll < 2 * percent) entries.back().value = entry.value % 3 + 1;
  }
  // The extra 1 guarantees an addition even when the percentage rounds down to zero; 20000 entries
  // at 1% gain 201.
  const size_t added = db.entries.size() * percent / 100 + 1;
  for (size_t i = 0; i < added; ++i) entries.push_back(DomainEntry{random(), 2});
  // The new keys were appended at the end, so the order by key must be restored.
  dbtools::sortEntriesByKey(entries);
  db.entries = entries;
  return db;
}

std::vector<uint8_t> joined(const dbtools::EncodedFile& file) {
  std::vector<uint8_t> out;
  for (std::span<const uint8_t> piece : file.pieces())
    out.insert(out.end(), piece.begin(), piece.end());
  return out;
}

TEST_F(PublishLibraryTest, DeltasRebuildTheTargetByteForByte) {
  std::mt19937_64 random(7);
  const dbtools::RawDatabase base = randomDatabase(random, 20000);
  dbtools::RawDatabase newCombinations = changedDatabase(random, base, 1);
  newCombinations.categoryCombinations.push_back(9);
  // The 9 appended above lands at index 4, which is the offset added here.
  newCombinations.combinationOffsets.push_back(4);
  const struct {
    const char* name;
    dbtools::RawDatabase target;
    dbtools::EncodeOptions options;
  } cases[] = {
      {"1% changed, level 6", changedDatabase(random, base, 1), {6, false}},
      {"30% changed, level 9", changedDatabase(random, base, 30), {9, false}},
      {"combinations changed", newCombinations, {6, false}},
      {"level 1", changedDatabase(random, base, 1), {1, false}},
      {"stored blocks", changedDatabase(random, base, 1), {0, true}},
      {"every entry removed", dbtools::RawDatabase{{}, {1}, {0}, 2}, {6, false}},
  };
  const std::vector<uint8_t> baseFile = dbtools::encodeDatabaseFile(base, {6, false});
  DatabaseSections baseSections;
  std::string error;
  ASSERT_TRUE(readDatabaseSections(baseFile, &baseSections, &error)) << error;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> targetFile = dbtools::encodeDatabaseFile(c.target, c.options);
    DatabaseSections target;
    ASSERT_TRUE(readDatabaseSections(targetFile, &target, &error)) << error;
    // A negative result means that no encoding reproduces the file, and then there is nothing to
    // pass to encodeDelta.
    const int encoding = reproducingEncoding(target);
    ASSERT_GE(encoding, 0);
    std::vector<uint8_t> delta, again;
    DeltaSummary summary;
    ASSERT_TRUE(
        encodeDelta(baseFile, baseSections, targetFile, target, encoding, &delta, &summary, &error))
        << error;
    ASSERT_TRUE(encodeDelta(baseFile, baseSections, targetFile, target, encoding, &again, &summary,
                            &error));
    EXPECT_EQ(delta, again) << "the encoder is deterministic";
    dbtools::EncodedFile rebuilt;
    // The limit equals the target's size exactly, the smallest that must still be accepted; the
    // next test shows one byte less being refused.
    ASSERT_TRUE(applyDelta(baseFile, delta, targetFile.size(), &rebuilt, &error)) << error;
    EXPECT_EQ(joined(rebuilt), targetFile);
    // These are the rows encoded with the same options as the base file, so a reported change of
    // combinations has to come from the content.
    if (c.options.level == 6 && !c.options.stored) {
      EXPECT_EQ(summary.combinationsChanged,
                c.target.categoryCombinations != base.categoryCombinations);
    }
  }
}

TEST_F(PublishLibraryTest, DamagedDeltasAndWrongBasesAreRefused) {
  std::mt19937_64 random(11);
  const dbtools::RawDatabase base = randomDatabase(random, 3000);
  const std::vector<uint8_t> baseFile = dbtools::encodeDatabaseFile(base, {6, false});
  const std::vector<uint8_t> targetFile =
      dbtools::encodeDatabaseFile(changedDatabase(random, base, 5), {6, false});
  DatabaseSections b, t;
  std::string error;
  ASSERT_TRUE(readDatabaseSections(baseFile, &b, &error));
  ASSERT_TRUE(readDatabaseSections(targetFile, &t, &error));
  std::vector<uint8_t> delta;
  DeltaSummary summary;
  ASSERT_TRUE(
      encodeDelta(baseFile, b, targetFile, t, reproducingEncoding(t), &delta, &summary, &error));
  dbtools::EncodedFile out;

  // Another base: the target itself.
  EXPECT_FALSE(applyDelta(targetFile, delta, UINT64_MAX, &out, &error));
  EXPECT_NE(error.find("another base"), std::string::npos);
  // A limit below the target's size.
  EXPECT_FALSE(applyDelta(baseFile, delta, targetFile.size() - 1, &out, &error));
  // Every single byte flipped, and every length cut, fails cleanly (or, for bytes zlib does
  // not read, still yields exactly the target).
  for (size_t i = 0; i < delta.size(); i += std::max<size_t>(1, delta.size() / 300)) {
    // The stride keeps the run short: a delta under 600 bytes is hit at each byte, one of 9000
    // bytes at every 30th.
    std::vector<uint8_t> damaged = delta;
    damaged[i] ^= 0x5A;
    if (applyDelta(baseFile, damaged, UINT64_MAX, &out, &error)) {
      EXPECT_EQ(joined(out), targetFile) << "byte " << i;
    }
    // Keeps the first i bytes, starting with an empty delta at i = 0. Unlike a flipped byte, a cut
    // has no acceptable success.
    damaged = std::vector<uint8_t>(delta.begin(), delta.begin() + static_cast<ptrdiff_t>(i));
    EXPECT_FALSE(applyDelta(baseFile, damaged, UINT64_MAX, &out, &error)) << "cut at " << i;
  }
  // Body counts far beyond the bytes: a header claiming a huge body is refused before inflating.
  std::vector<uint8_t> huge = delta;
  // Only the size field is overwritten and the body stays as it was. The target limit passed below
  // is the maximum, so it cannot be the reason for the refusal.
  dbformat::storeLe32(huge.data() + deltaformat::kBodySizeOffset, UINT32_MAX);
  EXPECT_FALSE(applyDelta(baseFile, huge, UINT64_MAX, &out, &error));
}

TEST_F(PublishLibraryTest, FilesTheEncoderCannotReproduceGetNoDelta) {
  std::mt19937_64 random(3);
  dbtools::FileLayout layout = dbtools::layoutDatabaseFile(randomDatabase(random, 500), {6, false});
  // The file stays readable with these extra bytes, but encoding its contents again would not
  // produce them, hence the -1.
  layout.trailing = {1, 2, 3};
  const std::vector<uint8_t> trailing = dbtools::serializeLayout(layout);
  DatabaseSections sections;
  std::string error;
  ASSERT_TRUE(readDatabaseSections(trailing, &sections, &error)) << error;
  EXPECT_EQ(reproducingEncoding(sections), -1);

  dbtools::RawDatabase unsorted = randomDatabase(random, 500);
  // The keys are sorted and distinct, so swapping the first two is certain to break the order.
  std::swap(unsorted.entries[0], unsorted.entries[1]);
  ASSERT_TRUE(readDatabaseSections(dbtools::encodeDatabaseFile(unsorted), &sections, &error));
  EXPECT_EQ(reproducingEncoding(sections), -1);

  // Damaged files are not read at all.
  std::vector<uint8_t> file = dbtools::encodeDatabaseFile(randomDatabase(random, 500));
  file[40] ^= 1;
  EXPECT_FALSE(readDatabaseSections(file, &sections, &error));
  // Cutting to 30 bytes also removes the flipped byte 40, so this case tests truncation alone.
  file.resize(30);
  EXPECT_FALSE(readDatabaseSections(file, &sections, &error));
}

}  // namespace
}  // namespace urlskip::publish
