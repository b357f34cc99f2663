// Turns a URL check message (vorn/url_check_message.h) into the core's CheckUrlRequest.
//
// The message is packed, so every field is read with a byte copy from its offset. The URL is
// not copied: position 7 of the request is the address of the text inside the message, which
// must outlive the check.
#ifndef URLSKIP_SHELL_URL_CHECK_REQUEST_H_
#define URLSKIP_SHELL_URL_CHECK_REQUEST_H_

#include <cstdint>
#include <cstring>

#include "src/engine/public_api.h"
#include "vorn/url_check_message.h"

namespace VORN::UrlSkip {

// The message type: the low 10 bits of the first word.
inline uint32_t messageTypeOf(const unsigned char* message) {
  uint32_t code;
  std::memcpy(&code, message + UrlCheckMessage::kCodeOffset, sizeof code);
  return code & UrlCheckMessage::kTypeMask;
}

inline CheckUrlRequest checkUrlRequestOf(const unsigned char* message) {
  CheckUrlRequest request;
  std::memcpy(&request.domainValue, message + UrlCheckMessage::kDomainValueOffset, sizeof(void*));
  std::memcpy(&request.resultKind, message + UrlCheckMessage::kResultKindOffset, sizeof(void*));
  std::memcpy(&request.valueFlag16, message + UrlCheckMessage::kValueFlag16Offset, sizeof(void*));
  std::memcpy(&request.reserved0, message + UrlCheckMessage::kReserved0Offset, sizeof(void*));
  std::memcpy(&request.reserved1, message + UrlCheckMessage::kReserved1Offset, sizeof(void*));
  std::memcpy(&request.categoryMaskLow, message + UrlCheckMessage::kCategoryMaskLowOffset,
              sizeof(void*));
  std::memcpy(&request.categoryMaskHigh, message + UrlCheckMessage::kCategoryMaskHighOffset,
              sizeof(void*));
  request.url = reinterpret_cast<const char*>(message + UrlCheckMessage::kUrlOffset);
  return request;
}

}  // namespace VORN::UrlSkip

#endif  // URLSKIP_SHELL_URL_CHECK_REQUEST_H_
