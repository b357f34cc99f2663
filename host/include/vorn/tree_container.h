// Pellox::Utils::TreeContainer: the host's key/value container, used by value.
//
// Invariants:
//  - sizeof(TreeContainer) == 80: lists of containers are laid out at 80-byte strides, so the
//    object is one pointer to its node storage plus reserved space.
//  - Copy assignment and copy construction copy the nodes (deep copy); the copies are
//    independent afterwards.
//  - Node ids start at 1 for the first node added; 0 names the root, and 0xFFFFFFFF (kInvalidNode)
//    reports failure.
//
// Only unsigned 64-bit values are stored. The parent argument is accepted for compatibility and
// must be 0 (the root); the container is flat.
#ifndef VORN_TREE_CONTAINER_H_
#define VORN_TREE_CONTAINER_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vorn/api.h"

namespace Pellox::Utils {

class TreeContainer {
 public:
  static constexpr uint32_t kInvalidNode = 0xFFFFFFFFu;

  VORN_API TreeContainer();
  VORN_API TreeContainer(const TreeContainer& other);
  VORN_API TreeContainer& operator=(const TreeContainer& other);
  VORN_API ~TreeContainer();

  // Stores `value` under `key` below `parent` (0). With `accumulate` false the value replaces
  // an earlier one; with true it is added to it. Returns the node id, or kInvalidNode when the
  // key is null, the parent is not 0, or failures are forced (SetFailAdds).
  VORN_API uint32_t AddUInt64(uint32_t parent, const char* key, uint64_t value, bool accumulate);

  // The value under `key`, or `defaultValue`; `*found` (when given) tells which.
  VORN_API uint64_t GetNodeValueUInt64(uint32_t parent, const char* key, uint64_t defaultValue,
                                       bool* found) const;

  // All values in ascending key order.
  VORN_API std::vector<std::pair<std::string, uint64_t>> EntriesUInt64() const;
  VORN_API size_t Size() const;

  // Makes every later AddUInt64 fail (for testing how callers handle failure). Not copied.
  VORN_API void SetFailAdds(bool fail);

 private:
  struct Nodes;
  Nodes* nodes_;
  [[maybe_unused]] uint8_t reserved_[72];  // room the host layout keeps for the container
};

static_assert(sizeof(TreeContainer) == 80, "host lists place containers at 80-byte strides");

}  // namespace Pellox::Utils

#endif  // VORN_TREE_CONTAINER_H_
