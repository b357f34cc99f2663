/*
 * Makes and checks detached signatures over a file's bytes. signFile signs a digest of the data,
 * then signs that signature joined with the trusted comment, which ties the comment to this one
 * signature; verifySignature takes the text apart and checks both with the public key. The two
 * share the byte offsets of the signature line and the layout of the joined buffer, so they must
 * change together.
 */
#include "tools/publish/signature.h"

#include <sodium.h>

#include <cstring>
#include <ctime>
#include <vector>

namespace urlskip::publish {
namespace {

// 74 bytes: algorithm at 0, key id at 2, signature at 10.
constexpr size_t kSignatureLineBytes = 2 + 8 + crypto_sign_BYTES;

// Unkeyed hash; `digest` must have room for crypto_generichash_BYTES_MAX (64) bytes.
void prehash(std::span<const uint8_t> data, uint8_t* digest) {
  crypto_generichash(digest, crypto_generichash_BYTES_MAX, data.data(), data.size(), nullptr, 0);
}

// Splits text into lines without their line ends.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  // The views point into `text`. A final line end adds no empty line: "a\r\nb\n" gives "a" and
  // "b".
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

std::string defaultTrustedComment(std::string_view fileName) {
  return "timestamp:" + std::to_string(static_cast<long long>(std::time(nullptr))) +
         "\tfile:" + std::string(fileName) + "\thashed";
}

std::string signFile(std::span<const uint8_t> data, const SecretKey& key,
                     std::string_view trustedComment) {
  std::string comment(trustedComment);
  // The format is read line by line, so a line break inside the comment would shift the second
  // signature off its line. The cleaned copy is what gets signed and written.
  for (char& c : comment) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  uint8_t digest[crypto_generichash_BYTES_MAX];
  prehash(data, digest);
  uint8_t line[kSignatureLineBytes];
  line[0] = 'E';
  line[1] = 'D';
  std::memcpy(line + 2, key.keyId.data(), 8);
  crypto_sign_detached(line + 10, nullptr, digest, sizeof digest, key.key.data());

  std::vector<uint8_t> global(line + 10, line + 10 + crypto_sign_BYTES);
  global.insert(global.end(), comment.begin(), comment.end());
  uint8_t globalSignature[crypto_sign_BYTES];
  crypto_sign_detached(globalSignature, nullptr, global.data(), global.size(), key.key.data());

  return "untrusted comment: signature from urlskip secret key\n" + toBase64(line, sizeof line) +
         "\ntrusted comment: " + comment + "\n" +
         toBase64(globalSignature, sizeof globalSignature) + "\n";
}

bool verifySignature(std::span<const uint8_t> data, std::string_view signatureText,
                     const PublicKey& key, std::string* trustedComment, std::string* error) {
  const std::vector<std::string_view> lines = splitLines(signatureText);
  constexpr std::string_view kUntrusted = "untrusted comment:";
  constexpr std::string_view kTrusted = "trusted comment: ";
  uint8_t line[kSignatureLineBytes];
  uint8_t globalSignature[crypto_sign_BYTES];
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) ||
      !fromBase64(lines[1], line, sizeof line) || !lines[2].starts_with(kTrusted) ||
      !fromBase64(lines[3], globalSignature, sizeof globalSignature)) {
    *error = "not a signature file";
    return false;
  }
  // The case of the second letter decides what was signed: 'D' the digest, 'd' the raw bytes.
  const bool hashed = line[0] == 'E' && line[1] == 'D';
  if (!hashed && !(line[0] == 'E' && line[1] == 'd')) {
    *error = "the signature uses an unknown algorithm";
    return false;
  }
  KeyId signer;
  std::memcpy(signer.data(), line + 2, 8);
  // Compared before any verification, so that a wrong key is reported as such and not as a damaged
  // file.
  if (signer != key.keyId) {
    *error = "signed by another key (key id " + keyIdText(signer) + ", expected " +
             keyIdText(key.keyId) + ")";
    return false;
  }
  int verdict = 0;
  if (hashed) {
    uint8_t digest[crypto_generichash_BYTES_MAX];
    prehash(data, digest);
    verdict = crypto_sign_verify_detached(line + 10, digest, sizeof digest, key.key.data());
  } else {
    verdict = crypto_sign_verify_detached(line + 10, data.data(), data.size(), key.key.data());
  }
  if (verdict != 0) {
    *error = "the signature does not match the file";
    return false;
  }
  const std::string_view comment = lines[2].substr(kTrusted.size());
  std::vector<uint8_t> global(line + 10, line + 10 + crypto_sign_BYTES);
  global.insert(global.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(globalSignature, global.data(), global.size(), key.key.data()) !=
      0) {
    *error = "the trusted comment's signature does not match";
    return false;
  }
  // Handed out only after both signatures hold, so a caller never receives an unverified comment.
  if (trustedComment != nullptr) trustedComment->assign(comment);
  return true;
}

}  // namespace urlskip::publish
