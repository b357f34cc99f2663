// urlskip domain: shows how the lookup splits URLs, stage by stage: the extracted host with its
// label count and "www" length, then the public suffix and the registrable domain, or the error
// kind that ends the lookup. Exit status: 0 when every URL yields a domain, 1 when one fails,
// 2 on a usage error.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/allocation_hooks.h"
#include "src/url/suffix_match.h"
#include "src/url/url_host.h"
#include "tools/cli/commands.h"

namespace urlskip::cli {
namespace {

void printUsage(const char* name, std::FILE* out) {
  std::fprintf(out,
               "usage: urlskip %s URL...\n"
               "\n"
               "Prints, for each URL, the host the lookup extracts from it, the host's label\n"
               "count and \"www\" length, its public suffix and its registrable domain, or the\n"
               "error kind that ends the lookup (EmptyUrl, NoMatchingTLD, TLDLabelsNotEqual,\n"
               "MissingTldException).\n"
               "\n"
               "Exit status: 0 when every URL yields a domain, 1 otherwise, 2 on a usage error.\n",
               name);
}

// Control bytes are shown escaped so that a URL cannot drive the terminal.
std::string printable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

// The width of a UTF-8 text on a terminal: one column per character, two for the wide East
// Asian ranges.
size_t columns(const std::string& text) {
  size_t count = 0;
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    uint32_t codePoint = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length && i + k < text.size(); ++k) {
      codePoint = (codePoint << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    const bool wide = (codePoint >= 0x1100 && codePoint <= 0x115F) ||
                      (codePoint >= 0x2E80 && codePoint <= 0xA4CF) ||
                      (codePoint >= 0xAC00 && codePoint <= 0xD7A3) ||
                      (codePoint >= 0xF900 && codePoint <= 0xFAFF) ||
                      (codePoint >= 0xFF00 && codePoint <= 0xFF60) ||
                      (codePoint >= 0xFFE0 && codePoint <= 0xFFE6) || codePoint >= 0x20000;
    count += wide ? 2 : 1;
    i += length;
  }
  return count;
}

using Row = std::vector<std::string>;

}  // namespace

int runDomainCommand(int argc, char** argv) {
  useCRuntimeHeap();
  const char* name = argc > 0 ? argv[0] : "domain";
  std::vector<std::string_view> urls;
  bool endOfOptions = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!endOfOptions && (arg == "--help" || arg == "-h")) {
      printUsage(name, stdout);
      return 0;
    }
    if (!endOfOptions && arg == "--") {
      endOfOptions = true;
      continue;
    }
    if (!endOfOptions && arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "urlskip %s: unknown option '%s'\n", name, argv[i]);
      printUsage(name, stderr);
      return 2;
    }
    urls.push_back(arg);
  }
  if (urls.empty()) {
    printUsage(name, stderr);
    return 2;
  }

  std::vector<Row> rows = {{"URL", "HOST", "LABELS", "WWW", "PUBLIC SUFFIX", "DOMAIN"}};
  bool allOk = true;
  for (const std::string_view url : urls) {
    InlineText<256> workingCopy;
    Row row = {url.empty() ? "\"\"" : printable(url)};
    Result<HostView> host = extractHost(url, workingCopy);
    if (!host.ok()) {
      allOk = false;
      const std::string error(lookupErrorKindName(host.error().kind()));
      row.insert(row.end(), {"-", "-", "-", "-", error});
      rows.push_back(std::move(row));
      continue;
    }
    row.push_back(host->host.empty() ? "(empty)" : printable(host->host));
    row.push_back(std::to_string(host->labelCount));
    row.push_back(std::to_string(host->wwwLength));
    Result<DomainChoice> choice = chooseDomain(*host);
    if (choice.ok()) {
      row.push_back(choice->publicSuffix.empty() ? "(none)" : printable(choice->publicSuffix));
      row.push_back(printable(choice->domain));
    } else {
      allOk = false;
      row.push_back("-");
      row.push_back(std::string(lookupErrorKindName(choice.error().kind())));
    }
    rows.push_back(std::move(row));
  }

  std::vector<size_t> widths(rows.front().size(), 0);
  for (const Row& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], columns(row[i]));
  }
  for (const Row& row : rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      if (i + 1 < row.size()) line.append(widths[i] - columns(row[i]) + 2, ' ');
    }
    std::printf("%s\n", line.c_str());
  }
  return allOk ? 0 : 1;
}

}  // namespace urlskip::cli
