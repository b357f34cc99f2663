/*
 * Checks the MD5 digest and the 64-bit domain key against fixed values and, where nettle's header
 * is found, against nettle over generated texts. The fixed digests are compared as hex through
 * hexDigest, the generated ones as raw bytes. Without that header the comparison test is not
 * compiled and only the fixed values remain.
 */
#include "src/db/md5.h"

#include <gtest/gtest.h>
// nettle, the independent implementation, has no package for the Windows cross build.
#if __has_include(<nettle/md5.h>)
#include <nettle/md5.h>
#define URLSKIP_HAVE_NETTLE 1
#endif

#include <cstring>
#include <random>
#include <string>

#include "src/db/category_database.h"

namespace urlskip {
namespace {

std::string hexDigest(std::string_view text) {
  uint8_t digest[kMd5DigestSize];
  md5Digest(text.data(), text.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (uint8_t byte : digest) {
    // High nibble first: byte 0x90 becomes "90".
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  }
  return out;
}

TEST(Md5Test, Rfc1321TestSuite) {
  const struct {
    const char* text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) EXPECT_EQ(hexDigest(c.text), c.digest) << '"' << c.text << '"';
}

TEST(Md5Test, DomainKeyIsTheLowDigestBytesLittleEndian) {
  // The digest of "abc" starts 90 01 50 98 3c d2 4f b0; read with the first byte lowest, that is
  // 0xB04FD23C98500190.
  EXPECT_EQ(domainKey("abc"), 0xB04FD23C98500190u);
  EXPECT_EQ(domainKey(""), 0x04B2008FD98C1DD4u);
}

// Lengths around the one- and two-block boundaries (55/56, 63/64, 119/120) matter most; random
// lengths up to 300 cover several whole blocks as well.
#if defined(URLSKIP_HAVE_NETTLE)
TEST(Md5Test, MatchesAnIndependentImplementation) {
  std::mt19937_64 random(12345);
  std::uniform_int_distribution<int> byteOf(0, 255);
  // A failed ASSERT returns from this lambda only, so the loops below go on with the next length.
  auto check = [&](size_t length) {
    std::string text(length, '\0');
    for (char& c : text) c = static_cast<char>(byteOf(random));
    uint8_t expected[MD5_DIGEST_SIZE];
    md5_ctx context;
    md5_init(&context);
    md5_update(&context, text.size(), reinterpret_cast<const uint8_t*>(text.data()));
    md5_digest(&context, MD5_DIGEST_SIZE, expected);
    uint8_t actual[kMd5DigestSize];
    md5Digest(text.data(), text.size(), actual);
    ASSERT_EQ(std::memcmp(expected, actual, kMd5DigestSize), 0) << "length " << length;
    uint64_t key = 0;
    // Goes from byte 7 down so that byte 0 ends up lowest, and uses nettle's digest so the
    // expected key does not depend on md5Digest.
    for (int i = 7; i >= 0; --i) key = key << 8 | expected[i];
    ASSERT_EQ(domainKey(text), key) << "length " << length;
  };
  // Padding adds one byte and an 8-byte length: 55 + 1 + 8 fills a 64-byte block exactly, so 56
  // needs a second.
  for (size_t length = 0; length <= 130; ++length) check(length);
  std::uniform_int_distribution<size_t> lengthOf(0, 300);
  for (int i = 0; i < 5000; ++i) check(lengthOf(random));
}
#endif

}  // namespace
}  // namespace urlskip
