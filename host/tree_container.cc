/*
 * Keeps 64-bit values in an ordered map from string key to value and id, held through an owned
 * pointer that is duplicated deeply on copy. An add inserts a new key or updates the existing one,
 * and a lookup falls back to the caller's default. Only parent 0 is accepted; another parent fails
 * the add and makes a lookup miss.
 */
#include "vorn/tree_container.h"

#include <cstring>
#include <map>

namespace Pellox::Utils {

struct TreeContainer::Nodes {
  struct Node {
    uint32_t id;
    uint64_t value;
  };
  std::map<std::string, Node, std::less<>> byKey;
  uint32_t nextId = 1;
  bool failAdds = false;
};

TreeContainer::TreeContainer() : nodes_(new Nodes), reserved_{} {}

// The copy gets its own map and id counter, but adds work in it even when the source was set to
// refuse them.
TreeContainer::TreeContainer(const TreeContainer& other)
    : nodes_(new Nodes(*other.nodes_)), reserved_{} {
  nodes_->failAdds = false;
}

TreeContainer& TreeContainer::operator=(const TreeContainer& other) {
  if (this != &other) {
    // The refusal switch stays with the target, so it is saved around the copy that would
    // overwrite it.
    const bool failAdds = nodes_->failAdds;
    *nodes_ = *other.nodes_;
    nodes_->failAdds = failAdds;
  }
  return *this;
}

TreeContainer::~TreeContainer() { delete nodes_; }

uint32_t TreeContainer::AddUInt64(uint32_t parent, const char* key, uint64_t value,
                                  bool accumulate) {
  if (nodes_->failAdds || key == nullptr || parent != 0) return kInvalidNode;
  const auto found = nodes_->byKey.find(std::string_view(key));
  if (found != nodes_->byKey.end()) {
    // With 7 stored, adding 5 gives 12 when accumulating and 5 otherwise; the id stays the same.
    found->second.value = accumulate ? found->second.value + value : value;
    return found->second.id;
  }
  // The id that signals failure must not be handed out, so new keys are refused once the counter
  // reaches it.
  if (nodes_->nextId == kInvalidNode) return kInvalidNode;
  const uint32_t id = nodes_->nextId++;
  nodes_->byKey.emplace(key, Nodes::Node{id, value});
  return id;
}

uint64_t TreeContainer::GetNodeValueUInt64(uint32_t parent, const char* key, uint64_t defaultValue,
                                           bool* found) const {
  const auto entry = (key == nullptr || parent != 0) ? nodes_->byKey.end()
                                                     : nodes_->byKey.find(std::string_view(key));
  const bool present = entry != nodes_->byKey.end();
  if (found != nullptr) *found = present;
  return present ? entry->second.value : defaultValue;
}

std::vector<std::pair<std::string, uint64_t>> TreeContainer::EntriesUInt64() const {
  std::vector<std::pair<std::string, uint64_t>> entries;
  entries.reserve(nodes_->byKey.size());
  for (const auto& [key, node] : nodes_->byKey) entries.emplace_back(key, node.value);
  return entries;
}

size_t TreeContainer::Size() const { return nodes_->byKey.size(); }

void TreeContainer::SetFailAdds(bool fail) { nodes_->failAdds = fail; }

}  // namespace Pellox::Utils
