#include "src/db/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

namespace urlskip {
namespace {

// The folded sum equals zlib's for sizes around every block boundary, at every alignment and
// for any split of the input into calls.
TEST(Crc32Test, AgreesWithZlibForEverySizeAlignmentAndSplit) {
  std::vector<uint8_t> bytes(70000);
  std::mt19937 random(7);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  for (size_t size : {0u, 1u, 15u, 16u, 63u, 64u, 65u, 255u, 256u, 257u, 319u, 320u, 1000u, 4111u,
                      65536u, 69990u}) {
    for (size_t offset : {0u, 1u, 3u, 8u}) {
      const uint8_t* data = bytes.data() + offset;
      const auto expected = static_cast<uint32_t>(crc32_z(0, data, size));
      EXPECT_EQ(crc32Update(0, data, size), expected) << size << " at " << offset;
      // Chained from a non-zero start, split unevenly.
      const size_t first = size / 3;
      EXPECT_EQ(crc32Update(crc32Update(0, data, first), data + first, size - first), expected)
          << size << " at " << offset;
      EXPECT_EQ(crc32Update(0x89ABCDEFu, data, size),
                static_cast<uint32_t>(crc32_z(0x89ABCDEFu, data, size)))
          << size << " at " << offset;
    }
  }
  // Bytes that are all zero or all one.
  for (uint8_t fill : {0x00, 0xFF}) {
    const std::vector<uint8_t> same(5000, fill);
    EXPECT_EQ(crc32Update(0, same.data(), same.size()),
              static_cast<uint32_t>(crc32_z(0, same.data(), same.size())));
  }
}

}  // namespace
}  // namespace urlskip
