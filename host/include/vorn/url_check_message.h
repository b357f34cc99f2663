// The URL check message (type 163) as hosts build it and modules read it.
//
// The layout is packed, little-endian, and read at fixed byte offsets:
//   0  code: bits 0-9 the message type (163); the upper 22 bits are the host's
//   4  host data (8 bytes), not read by modules
//   12 uint64_t* categoryMaskLow      20 uint64_t* categoryMaskHigh
//   28 uint32_t* domainValue          36 uint8_t* valueFlag16
//   44 uint8_t* reserved0             52 uint8_t* reserved1
//   60 uint32_t* resultKind (zero-extended to 32 bits)
//   68 the URL, NUL-terminated, stored in the message itself
// A message is therefore UrlCheckMessageSize(URL length) bytes long and needs no alignment.
// The output locations are written only during the module's ProcessMessage call.
#ifndef VORN_URL_CHECK_MESSAGE_H_
#define VORN_URL_CHECK_MESSAGE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace VORN::UrlCheckMessage {

inline constexpr uint32_t kType = 163;
inline constexpr uint32_t kTypeMask = 0x3FF;

inline constexpr size_t kCodeOffset = 0;
inline constexpr size_t kCategoryMaskLowOffset = 12;
inline constexpr size_t kCategoryMaskHighOffset = 20;
inline constexpr size_t kDomainValueOffset = 28;
inline constexpr size_t kValueFlag16Offset = 36;
inline constexpr size_t kReserved0Offset = 44;
inline constexpr size_t kReserved1Offset = 52;
inline constexpr size_t kResultKindOffset = 60;
inline constexpr size_t kUrlOffset = 68;

struct Outputs {
  uint64_t* categoryMaskLow;
  uint64_t* categoryMaskHigh;
  uint32_t* domainValue;
  uint8_t* valueFlag16;
  uint8_t* reserved0;
  uint8_t* reserved1;
  uint32_t* resultKind;
};

inline constexpr size_t Size(size_t urlLength) { return kUrlOffset + urlLength + 1; }

// Writes a message into `buffer`, which must hold Size(urlLength) bytes. The host data bytes
// are set to 0; the URL bytes are copied as they are and followed by a NUL.
inline void Build(unsigned char* buffer, uint32_t code, const Outputs& outputs, const char* url,
                  size_t urlLength) {
  std::memset(buffer, 0, kUrlOffset);
  std::memcpy(buffer + kCodeOffset, &code, sizeof code);
  std::memcpy(buffer + kCategoryMaskLowOffset, &outputs.categoryMaskLow, sizeof(void*));
  std::memcpy(buffer + kCategoryMaskHighOffset, &outputs.categoryMaskHigh, sizeof(void*));
  std::memcpy(buffer + kDomainValueOffset, &outputs.domainValue, sizeof(void*));
  std::memcpy(buffer + kValueFlag16Offset, &outputs.valueFlag16, sizeof(void*));
  std::memcpy(buffer + kReserved0Offset, &outputs.reserved0, sizeof(void*));
  std::memcpy(buffer + kReserved1Offset, &outputs.reserved1, sizeof(void*));
  std::memcpy(buffer + kResultKindOffset, &outputs.resultKind, sizeof(void*));
  if (urlLength != 0) std::memcpy(buffer + kUrlOffset, url, urlLength);
  buffer[kUrlOffset + urlLength] = '\0';
}

}  // namespace VORN::UrlCheckMessage

#endif  // VORN_URL_CHECK_MESSAGE_H_
