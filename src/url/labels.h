// Label helpers over host texts: byte positions of dots. Header-only, allocation-free.
#ifndef URLSKIP_SRC_URL_LABELS_H_
#define URLSKIP_SRC_URL_LABELS_H_

#include <cstddef>
#include <string_view>

namespace urlskip {

// The position of the last '.' in text[lowerBound, end), or -1 when there is none.
inline ptrdiff_t lastDotBefore(std::string_view text, size_t end, size_t lowerBound = 0) {
  for (size_t i = end; i > lowerBound; --i) {
    if (text[i - 1] == '.') return static_cast<ptrdiff_t>(i - 1);
  }
  return -1;
}

}  // namespace urlskip

#endif  // URLSKIP_SRC_URL_LABELS_H_
