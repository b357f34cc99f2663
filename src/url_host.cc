#include "src/url_host.h"

#include <cstring>

namespace urlskip {
namespace {

// A first label of "www" plus at most five bytes, counted with its dot, is a "www" label.
constexpr size_t kMinWwwLength = 4;
constexpr size_t kMaxWwwLength = 9;

// Lower-cases A-Z in place; written as a plain select so that the compiler vectorises it.
void lowerCaseAscii(char* text, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    text[i] = static_cast<char>(byte + (static_cast<unsigned char>(byte - 'A') < 26 ? 0x20 : 0));
  }
}

// The bytes that the host scan acts on; every other byte passes without effect.
enum ScanClass : uint8_t { kOrdinary = 0, kSlash, kAt, kColon, kDot };

constexpr struct ScanTable {
  uint8_t classOf[256];
  constexpr ScanTable() : classOf() {
    classOf[static_cast<unsigned char>('/')] = kSlash;
    classOf[static_cast<unsigned char>('@')] = kAt;
    classOf[static_cast<unsigned char>(':')] = kColon;
    classOf[static_cast<unsigned char>('.')] = kDot;
  }
} kScanTable;

// The position where the rest after the scheme starts: right after the "//" that directly
// follows the first ':', else 0. Only the first ':' is considered.
size_t restStart(const char* text, size_t size) {
  const void* colon = std::memchr(text, ':', size);
  if (colon == nullptr) return 0;
  const size_t position = static_cast<size_t>(static_cast<const char*>(colon) - text);
  if (size - position - 1 >= 2 && text[position + 1] == '/' && text[position + 2] == '/') {
    return position + 3;
  }
  return 0;
}

}  // namespace

Result<HostView> extractHost(std::string_view url, TextBuffer& workingCopy) {
  workingCopy.clear();
  if (url.empty()) return LookupErrorKind::EmptyUrl;
  workingCopy.append(url);
  char* const text = workingCopy.data();
  const size_t size = workingCopy.size();
  lowerCaseAscii(text, size);

  // One forward pass over the rest: the host is what follows the last '@' in front of the
  // first '/', cut at the last ':' after that '@'.
  const char* const rest = text + restStart(text, size);
  const size_t restSize = static_cast<size_t>(text + size - rest);
  size_t hostStart = 0;
  size_t portMark = 0;
  bool portMarked = false;
  uint32_t labelCount = 1;
  size_t wwwLength = 0;
  size_t end = 0;
  for (; end < restSize; ++end) {
    const uint8_t byteClass = kScanTable.classOf[static_cast<unsigned char>(rest[end])];
    if (byteClass == kOrdinary) continue;
    if (byteClass == kSlash) break;
    if (byteClass == kAt) {
      hostStart = end + 1;
      portMarked = false;
      labelCount = 1;
      wwwLength = 0;
    } else if (byteClass == kColon) {
      portMark = end;
      portMarked = true;
    } else if (!portMarked) {  // a dot
      if (++labelCount == 2) {
        const size_t length = end + 1 - hostStart;
        if (length >= kMinWwwLength && length <= kMaxWwwLength && rest[hostStart] == 'w' &&
            rest[hostStart + 1] == 'w' && rest[hostStart + 2] == 'w') {
          wwwLength = length;
        }
      }
    }
  }
  const size_t hostEnd = portMarked ? portMark : end;
  return HostView{std::string_view(rest + hostStart, hostEnd - hostStart), labelCount, wwwLength};
}

}  // namespace urlskip
