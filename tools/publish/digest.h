// SHA-256 digests of published files, as lower-case hexadecimal text (libsodium's SHA-256).
//
// Sha256 takes the bytes of one file piece by piece; sha256Hex is the one-shot form.
#ifndef URLSKIP_TOOLS_PUBLISH_DIGEST_H_
#define URLSKIP_TOOLS_PUBLISH_DIGEST_H_

#include <sodium.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace urlskip::publish {

class Sha256 {
 public:
  Sha256();
  void update(std::span<const uint8_t> bytes);
  // The digest as 64 lower-case hexadecimal digits; call once.
  std::string finishHex();

 private:
  crypto_hash_sha256_state state_;
};

std::string sha256Hex(std::span<const uint8_t> bytes);
std::string sha256Hex(std::string_view bytes);

// True for exactly 64 lower-case hexadecimal digits.
bool isSha256Hex(std::string_view text);

// Lower-case hexadecimal text of `bytes`.
std::string hexText(std::span<const uint8_t> bytes);

// Starts libsodium once per process; false when it cannot be started.
bool startSodium();

}  // namespace urlskip::publish

#endif  // URLSKIP_TOOLS_PUBLISH_DIGEST_H_
