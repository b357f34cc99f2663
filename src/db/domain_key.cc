/*
 * Hashes a name through md5Low64, empty names included, without copying its bytes.
 */
#include "src/db/domain_key.h"

#include "src/db/md5.h"

namespace urlskip {

uint64_t domainKey(std::string_view name) { return md5Low64(name.data(), name.size()); }

}  // namespace urlskip
