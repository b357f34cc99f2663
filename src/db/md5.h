// MD5 message digest (RFC 1321), used to derive the keys of the category database.
//
// The digest is computed without allocating: state and the last partial block live on the stack.
// Names of up to 55 bytes, the common case for domain names, fit one padded block and take a
// fast path that runs the compression function exactly once.
#ifndef URLSKIP_SRC_DB_MD5_H_
#define URLSKIP_SRC_DB_MD5_H_

#include <cstddef>
#include <cstdint>

namespace urlskip {

inline constexpr size_t kMd5DigestSize = 16;

// Writes the 16-byte digest of `size` bytes at `data` to `digest`.
void md5Digest(const void* data, size_t size, uint8_t digest[kMd5DigestSize]);

// Digest bytes 0 to 7 as a little-endian integer (byte 0 is the least significant).
uint64_t md5Low64(const void* data, size_t size);

}  // namespace urlskip

#endif  // URLSKIP_SRC_DB_MD5_H_
