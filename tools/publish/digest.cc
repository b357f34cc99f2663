/*
 * Wraps an incremental libsodium hash, which both one-shot functions run from start to finish, and
 * writes digests in one text form, so that equal digests are equal strings.
 */
#include "tools/publish/digest.h"

namespace urlskip::publish {

Sha256::Sha256() { crypto_hash_sha256_init(&state_); }

void Sha256::update(std::span<const uint8_t> bytes) {
  crypto_hash_sha256_update(&state_, bytes.data(), bytes.size());
}

std::string Sha256::finishHex() {
  uint8_t digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state_, digest);
  return hexText(digest);
}

std::string sha256Hex(std::span<const uint8_t> bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.finishHex();
}

std::string sha256Hex(std::string_view bytes) {
  return sha256Hex(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// Upper-case digits are refused, since hexText never writes them and digests are compared as text.
bool isSha256Hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string hexText(std::span<const uint8_t> bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t byte : bytes) {
    // The high half comes first: 0xA5 gives "a5".
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 15]);
  }
  return out;
}

// sodium_init returns 1 when libsodium is already started, so repeated calls succeed.
bool startSodium() { return sodium_init() >= 0; }

}  // namespace urlskip::publish
