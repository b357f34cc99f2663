// crc32Update: the CRC-32 of zlib's crc32_z (the reflected polynomial 0xEDB88320, pre- and
// post-inverted), over large buffers several times faster.
//
// A database's sections carry a CRC-32 of their compressed payload, and at load it is computed
// over every payload byte: with zlib's table-driven code that alone costs about a twentieth of
// a large load. On x86-64 processors with carry-less multiplication the bulk of a buffer is
// folded 64 bytes at a time; the tail, short buffers and other processors go through crc32_z.
// Results are bit for bit those of crc32_z, for every split of the input into calls.
//
// Thread-safety: a pure function; the processor check runs once, on first use.
#ifndef URLSKIP_SRC_DB_CRC32_H_
#define URLSKIP_SRC_DB_CRC32_H_

#include <cstddef>
#include <cstdint>

namespace urlskip {

// crc32_z(crc, bytes, size), with crc32_z's convention: start from 0, chain the results.
uint32_t crc32Update(uint32_t crc, const uint8_t* bytes, size_t size);

// The same through zlib alone (for tests and benchmarks).
uint32_t crc32UpdateBytewise(uint32_t crc, const uint8_t* bytes, size_t size);

}  // namespace urlskip

#endif  // URLSKIP_SRC_DB_CRC32_H_
