/*
 * Converts signing keys between memory and their one-line base64 file form, and creates new pairs.
 * The text writers and the parsers lay out and read the same fixed offsets, with keyLine finding
 * the base64 line and fromBase64 insisting on the exact size. Secret material passes through
 * WipedBytes and is cleared on each way out, and keyChecksum serves both writing and checking, so
 * the two cannot drift apart.
 */
#include "tools/publish/signing_keys.h"

#include <sodium.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

namespace urlskip::publish {
namespace {

constexpr char kSignatureAlgorithm[2] = {'E', 'd'};
constexpr char kChecksumAlgorithm[2] = {'B', '2'};
constexpr char kNoDerivation[2] = {'\0', '\0'};
constexpr char kScryptDerivation[2] = {'S', 'c'};

constexpr size_t kPublicKeyBytes = 2 + 8 + 32;
constexpr size_t kSaltBytes = 32;
constexpr size_t kChecksumBytes = 32;
// algorithm, derivation, checksum algorithm, salt, two limits, key id, key, checksum
constexpr size_t kSecretKeyBytes = 2 + 2 + 2 + kSaltBytes + 8 + 8 + 8 + 64 + kChecksumBytes;

// Wipes a buffer of key material when it goes out of scope.
struct WipedBytes {
  explicit WipedBytes(size_t size) : bytes(size) {}
  // Wipes the current buffer only: `bytes` must not grow after construction, as a reallocation
  // would leave an uncleared copy behind.
  ~WipedBytes() { sodium_memzero(bytes.data(), bytes.size()); }
  std::vector<uint8_t> bytes;
};

// The order (algorithm, key id, key) is part of the file format. `out` must hold 32 bytes.
void keyChecksum(const SecretKey& key, uint8_t* out) {
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, kChecksumBytes);
  crypto_generichash_update(&state, reinterpret_cast<const uint8_t*>(kSignatureAlgorithm), 2);
  crypto_generichash_update(&state, key.keyId.data(), key.keyId.size());
  crypto_generichash_update(&state, key.key.data(), key.key.size());
  crypto_generichash_final(&state, out, kChecksumBytes);
}

// The base64 line of a key file: the first line that is neither a comment nor blank.
std::string_view keyLine(std::string_view text) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Advances before the tests below, so `continue` moves on to the next line.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line.empty() || line.starts_with("untrusted comment:")) continue;
    return line;
  }
  // An empty view then fails the size check in fromBase64, so a file without a key line is
  // refused.
  return {};
}

}  // namespace

SecretKey::~SecretKey() { sodium_memzero(key.data(), key.size()); }

PublicKey SecretKey::publicKey() const {
  PublicKey out;
  out.keyId = keyId;
  // The second half of the 64 secret bytes is the public key, so nothing needs deriving.
  std::memcpy(out.key.data(), key.data() + 32, 32);
  return out;
}

void generateKeyPair(SecretKey* secret) {
  uint8_t publicKey[crypto_sign_PUBLICKEYBYTES];
  crypto_sign_keypair(publicKey, secret->key.data());
  // The id is random, not derived from the key; it only tells keys apart.
  randombytes_buf(secret->keyId.data(), secret->keyId.size());
}

std::string keyIdText(const KeyId& id) {
  uint64_t value = 0;
  // The first byte is the lowest: bytes 01 02 03 04 05 06 07 08 give "0807060504030201".
  for (size_t i = 0; i < id.size(); ++i) value |= uint64_t{id[i]} << (8 * i);
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIX64, value);
  return text;
}

std::string toBase64(const uint8_t* bytes, size_t size) {
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counts a terminating NUL: 42 bytes need 57, of which 56 characters stay.
  out.resize(std::strlen(out.c_str()));
  return out;
}

bool fromBase64(std::string_view text, uint8_t* bytes, size_t size) {
  size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(bytes, size, text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return false;
  }
  // Decoding stops without an error at the first character outside the alphabet, so `end` must be
  // compared with the end of the text; the length test catches input that is too short.
  return length == size && end == text.data() + text.size();
}

std::string publicKeyFileText(const PublicKey& key) {
  uint8_t bytes[kPublicKeyBytes];
  std::memcpy(bytes, kSignatureAlgorithm, 2);
  std::memcpy(bytes + 2, key.keyId.data(), 8);
  std::memcpy(bytes + 10, key.key.data(), 32);
  return "untrusted comment: minisign public key " + keyIdText(key.keyId) + "\n" +
         toBase64(bytes, sizeof bytes) + "\n";
}

std::string secretKeyFileText(const SecretKey& key) {
  WipedBytes file(kSecretKeyBytes);
  uint8_t* p = file.bytes.data();
  std::memcpy(p, kSignatureAlgorithm, 2);
  std::memcpy(p + 2, kNoDerivation, 2);
  std::memcpy(p + 4, kChecksumAlgorithm, 2);
  // Skips to offset 54. The key id lies there, the key at 62 and the checksum at 126, ending at
  // 158. The skipped bytes are zero because the vector starts zeroed.
  p += 6 + kSaltBytes + 16;  // no salt and no limits without a password
  std::memcpy(p, key.keyId.data(), 8);
  std::memcpy(p + 8, key.key.data(), 64);
  keyChecksum(key, p + 72);
  std::string line = toBase64(file.bytes.data(), file.bytes.size());
  std::string text =
      "untrusted comment: urlskip secret key " + keyIdText(key.keyId) + "\n" + line + "\n";
  // The base64 line reveals the key as much as the raw bytes do.
  sodium_memzero(line.data(), line.size());
  return text;
}

bool parsePublicKey(std::string_view text, PublicKey* key, std::string* error) {
  uint8_t bytes[kPublicKeyBytes];
  if (!fromBase64(keyLine(text), bytes, sizeof bytes)) {
    *error = "not a public key file (one base64 line of 42 bytes expected)";
    return false;
  }
  if (std::memcmp(bytes, kSignatureAlgorithm, 2) != 0) {
    *error = "not an Ed25519 public key";
    return false;
  }
  // Reached only after the checks, so a failure leaves *key unchanged.
  std::memcpy(key->keyId.data(), bytes + 2, 8);
  std::memcpy(key->key.data(), bytes + 10, 32);
  return true;
}

// Unlike parsePublicKey, this fills *key before the final check, so after a false return the key
// may hold rejected bytes and must not be used.
bool parseSecretKey(std::string_view text, SecretKey* key, std::string* error) {
  WipedBytes file(kSecretKeyBytes);
  if (!fromBase64(keyLine(text), file.bytes.data(), file.bytes.size())) {
    *error = "not a secret key file (one base64 line of 158 bytes expected)";
    return false;
  }
  const uint8_t* p = file.bytes.data();
  if (std::memcmp(p, kSignatureAlgorithm, 2) != 0 ||
      std::memcmp(p + 4, kChecksumAlgorithm, 2) != 0) {
    *error = "not an Ed25519 secret key with a BLAKE2b checksum";
    return false;
  }
  // Tested ahead of the general case below to give a message the user can act on.
  if (std::memcmp(p + 2, kScryptDerivation, 2) == 0) {
    *error =
        "the secret key is protected by a password, which urlskip does not ask for; use a key "
        "made by 'urlskip db keygen' or 'minisign -G -W'";
    return false;
  }
  if (std::memcmp(p + 2, kNoDerivation, 2) != 0) {
    *error = "the secret key uses an unknown key derivation";
    return false;
  }
  p += 6 + kSaltBytes + 16;
  std::memcpy(key->keyId.data(), p, 8);
  std::memcpy(key->key.data(), p + 8, 64);
  // Keys written without a password may carry no checksum (all zero bytes); every key must
  // hold the public key its seed gives.
  uint8_t checksum[kChecksumBytes];
  keyChecksum(*key, checksum);
  uint8_t zero[kChecksumBytes] = {};
  const bool intact = sodium_memcmp(checksum, p + 72, kChecksumBytes) == 0 ||
                      sodium_memcmp(zero, p + 72, kChecksumBytes) == 0;
  sodium_memzero(checksum, sizeof checksum);
  uint8_t derived[crypto_sign_PUBLICKEYBYTES];
  uint8_t expanded[crypto_sign_SECRETKEYBYTES];
  // Rebuilds the pair from the first 32 bytes, the seed, and compares the public half with the
  // stored one. This finds a mismatched key even where the file carries no checksum.
  crypto_sign_seed_keypair(derived, expanded, key->key.data());
  // The expanded form contains the secret seed again; only `derived` is still needed.
  sodium_memzero(expanded, sizeof expanded);
  if (!intact || std::memcmp(derived, key->key.data() + 32, sizeof derived) != 0) {
    *error = "the secret key's checksum does not match (the file is damaged)";
    return false;
  }
  return true;
}

}  // namespace urlskip::publish
