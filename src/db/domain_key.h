// The domain key: how a name is looked up in a category database.
//
// The key of a name is the first 8 bytes of the MD5 digest of its exact bytes, read as a
// little-endian integer. No normalisation happens here: the lookup hands lower-cased names.
// Thread-safe and allocation-free.
#ifndef URLSKIP_SRC_DB_DOMAIN_KEY_H_
#define URLSKIP_SRC_DB_DOMAIN_KEY_H_

#include <cstdint>
#include <string_view>

namespace urlskip {

// The key of a name: MD5 digest bytes 0 to 7 of the name's exact bytes, little-endian.
uint64_t domainKey(std::string_view name);

}  // namespace urlskip

#endif  // URLSKIP_SRC_DB_DOMAIN_KEY_H_
