#include "tools/cli/common/suggestion.h"

#include <algorithm>

namespace urlskip::cli {

size_t editDistance(std::string_view a, std::string_view b) {
  // Three rows of the optimal string alignment table: the two before this one and this one.
  std::vector<size_t> before(b.size() + 1);
  std::vector<size_t> previous(b.size() + 1);
  std::vector<size_t> current(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        current[j] = std::min(current[j], before[j - 2] + 1);
      }
    }
    before.swap(previous);
    previous.swap(current);
  }
  return previous[b.size()];
}

std::string closestName(std::string_view typed, const std::vector<std::string_view>& known) {
  if (typed.empty()) return "";
  const size_t limit = typed.size() <= 4 ? 1 : 2;
  std::string_view best;
  size_t bestDistance = limit + 1;
  bool tied = false;
  for (const std::string_view name : known) {
    const size_t distance = editDistance(typed, name);
    if (distance < bestDistance) {
      best = name;
      bestDistance = distance;
      tied = false;
    } else if (distance == bestDistance && name != best) {
      tied = true;
    }
  }
  if (bestDistance <= limit && !tied) return std::string(best);
  // A beginning of exactly one known name.
  std::string_view begun;
  for (const std::string_view name : known) {
    if (typed.size() >= 3 && name.size() > typed.size() && name.starts_with(typed)) {
      if (!begun.empty()) return "";
      begun = name;
    }
  }
  return std::string(begun);
}

std::string didYouMean(std::string_view typed, const std::vector<std::string_view>& known,
                       std::string_view prefix) {
  const std::string name = closestName(typed, known);
  if (name.empty()) return "";
  return "; did you mean '" + std::string(prefix) + name + "'?";
}

}  // namespace urlskip::cli
