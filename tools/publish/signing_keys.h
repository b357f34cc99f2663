// Signing keys in the files minisign reads and writes, so that either tool can sign and verify.
//
//  - A public key file is "untrusted comment: ..." and one base64 line of: the algorithm "Ed",
//    the 8-byte key id, the 32-byte Ed25519 public key.
//  - A secret key file is "untrusted comment: ..." and one base64 line of: "Ed", the key
//    derivation ("\0\0" none, "Sc" scrypt), the checksum algorithm "B2", a 32-byte salt, two
//    8-byte derivation limits, then the key id, the 64-byte Ed25519 secret key and a BLAKE2b-256
//    checksum of "Ed", the key id and the secret key. Only keys without a password (derivation
//    "\0\0") are read; a key with a password is refused with a message that says so.
//
// SecretKey wipes its bytes when destroyed. Nothing here prints or logs a secret: messages
// describe files, never their contents.
#ifndef URLSKIP_TOOLS_PUBLISH_SIGNING_KEYS_H_
#define URLSKIP_TOOLS_PUBLISH_SIGNING_KEYS_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace urlskip::publish {

using KeyId = std::array<uint8_t, 8>;

struct PublicKey {
  KeyId keyId{};
  std::array<uint8_t, 32> key{};
};

class SecretKey {
 public:
  SecretKey() = default;
  SecretKey(const SecretKey&) = delete;
  SecretKey& operator=(const SecretKey&) = delete;
  ~SecretKey();

  KeyId keyId{};
  std::array<uint8_t, 64> key{};  // seed, then the public key (libsodium's layout)

  PublicKey publicKey() const;
};

// A new random key pair.
void generateKeyPair(SecretKey* secret);

// The key id as minisign shows it: 16 upper-case hexadecimal digits of the id read as a
// little-endian 64-bit number.
std::string keyIdText(const KeyId& id);

std::string publicKeyFileText(const PublicKey& key);
// The secret key file's text: the caller writes it to a private file and wipes it.
std::string secretKeyFileText(const SecretKey& key);

// Reads a public key file's text (or the bare base64 line). On failure *error says why.
bool parsePublicKey(std::string_view text, PublicKey* key, std::string* error);
bool parseSecretKey(std::string_view text, SecretKey* key, std::string* error);

// Base64 (the original alphabet, with padding), as both key and signature files use it.
std::string toBase64(const uint8_t* bytes, size_t size);
// False for anything but canonical base64 of exactly `size` bytes.
bool fromBase64(std::string_view text, uint8_t* bytes, size_t size);

}  // namespace urlskip::publish

#endif  // URLSKIP_TOOLS_PUBLISH_SIGNING_KEYS_H_
