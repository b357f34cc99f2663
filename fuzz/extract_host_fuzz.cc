// Differential fuzzer of host extraction: extractHost against a byte-by-byte reading of its
// rules, written out here as plainly as they are stated, one byte at a time and without any
// of the optimised code's shortcuts.
//
// The rules: an empty URL fails with EmptyUrl. Otherwise the URL is lower-cased (A-Z only). If
// its first ':' is followed by "//", the rest starts after that "//", else the rest is the whole
// text. The rest is scanned byte by byte: '/' stops the scan; '@' restarts the host after it
// (no port mark, one label, no www label); ':' sets the port mark (the last one wins); '.' is
// ignored while a port mark is set, else it counts a label, and the first counted dot ends a
// www label when the host starts with "www" and the label with its dot is 4 to 9 bytes long.
// The host runs from its start to the port mark, else to the '/', else to the end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "src/base/allocation_hooks.h"
#include "src/base/text_buffer.h"
#include "src/url/url_host.h"

namespace {

struct ReferenceHost {
  std::string host;
  uint32_t labelCount;
  size_t wwwLength;
};

std::optional<ReferenceHost> referenceExtract(std::string_view url) {
  if (url.empty()) return std::nullopt;
  std::string text(url);
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
  }

  size_t restStart = 0;
  const size_t colon = text.find(':');
  if (colon != std::string::npos && text.size() - colon - 1 >= 2 && text[colon + 1] == '/' &&
      text[colon + 2] == '/') {
    restStart = colon + 3;
  }

  size_t hostStart = restStart;
  std::optional<size_t> portMark;
  std::optional<size_t> slash;
  uint32_t labelCount = 1;
  size_t wwwLength = 0;
  for (size_t i = restStart; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '/') {
      slash = i;
      break;
    }
    if (c == '@') {
      hostStart = i + 1;
      portMark.reset();
      labelCount = 1;
      wwwLength = 0;
    } else if (c == ':') {
      portMark = i;
    } else if (c == '.' && !portMark) {
      ++labelCount;
      if (labelCount == 2) {
        const size_t length = i + 1 - hostStart;
        if (length >= 4 && length <= 9 && text.compare(hostStart, 3, "www") == 0) {
          wwwLength = length;
        }
      }
    }
  }
  const size_t hostEnd = portMark ? *portMark : slash ? *slash : text.size();
  return ReferenceHost{text.substr(hostStart, hostEnd - hostStart), labelCount, wwwLength};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  urlskip::useCRuntimeHeap();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  const std::optional<ReferenceHost> expected = referenceExtract(url);

  urlskip::InlineText<256> workingCopy;
  const urlskip::Result<urlskip::HostView> actual = urlskip::extractHost(url, workingCopy);
  if (!expected) {
    if (actual.ok() || actual.error().kind() != urlskip::LookupErrorKind::EmptyUrl) std::abort();
    return 0;
  }
  if (!actual.ok()) std::abort();
  if (actual->host != expected->host) std::abort();
  if (actual->labelCount != expected->labelCount) std::abort();
  if (actual->wwwLength != expected->wwwLength) std::abort();
  // The host is a view into the working copy, never into the caller's text.
  const char* copy = workingCopy.view().data();
  if (!actual->host.empty() &&
      (actual->host.data() < copy ||
       actual->host.data() + actual->host.size() > copy + workingCopy.view().size())) {
    std::abort();
  }
  return 0;
}
