// Signature files in minisign's format, four lines:
//
//   untrusted comment: TEXT
//   base64 of: "ED", the 8-byte key id, the Ed25519 signature of the BLAKE2b-512 digest of the
//              file
//   trusted comment: TEXT
//   base64 of: the Ed25519 signature of the first signature followed by the trusted comment
//
// signFile writes the prehashed form ("ED") only; verifySignature also accepts the older form
// ("Ed") that signs the file's bytes directly. A trusted comment is one line: signFile refuses
// one with a line break.
#ifndef URLSKIP_TOOLS_PUBLISH_SIGNATURE_H_
#define URLSKIP_TOOLS_PUBLISH_SIGNATURE_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tools/publish/signing_keys.h"

namespace urlskip::publish {

// The signature file's text for `data`.
std::string signFile(std::span<const uint8_t> data, const SecretKey& key,
                     std::string_view trustedComment);

// The trusted comment minisign writes: "timestamp:SECONDS\tfile:NAME\thashed".
std::string defaultTrustedComment(std::string_view fileName);

// True when `signatureText` is a valid signature of `data` by `key`, with an intact trusted
// comment (returned in *trustedComment when not null). On failure *error says why: a malformed
// file, another key (naming both key ids), or a signature that does not match.
bool verifySignature(std::span<const uint8_t> data, std::string_view signatureText,
                     const PublicKey& key, std::string* trustedComment, std::string* error);

}  // namespace urlskip::publish

#endif  // URLSKIP_TOOLS_PUBLISH_SIGNATURE_H_
