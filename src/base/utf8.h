// UTF-8 well-formedness of the texts handed to the core's public operations.
//
// The check follows the standard rules: no overlong forms, no surrogate code points (U+D800 to
// U+DFFF), nothing above U+10FFFF, no truncated or stray continuation bytes. ASCII runs are
// skipped sixteen bytes at a time, so the common all-ASCII URL costs about one test per block.
// measureText finds a NUL-terminated text's length and whether it is all ASCII in one pass.
// Thread-safety: a pure function; it keeps no state.
#ifndef URLSKIP_SRC_BASE_UTF8_H_
#define URLSKIP_SRC_BASE_UTF8_H_

#include <cstddef>
#include <string_view>

namespace urlskip {

bool isWellFormedUtf8(std::string_view text);

// The length of a NUL-terminated text and whether all its bytes are ASCII, found in one pass,
// so that the public operations scan a text once; a text that is not all ASCII still needs
// isWellFormedUtf8.
struct MeasuredText {
  size_t length;
  bool ascii;
};
MeasuredText measureText(const char* text);

}  // namespace urlskip

#endif  // URLSKIP_SRC_BASE_UTF8_H_
