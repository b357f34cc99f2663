// urlskip domain: shows how the lookup splits URLs, stage by stage: the extracted host with its
// label count and "www" length, then the public suffix and the registrable domain, or the error
// kind that ends the lookup. Exit status: 0 when every URL yields a domain, 1 when one fails,
// 2 on a usage error, 4 when output was lost.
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
#include "tools/cli/common/checked_output.h"
#include "tools/cli/common/display_text.h"
#include "tools/cli/common/input_lines.h"
#include "tools/cli/common/messages.h"
#include "tools/cli/common/option_parser.h"
#include "tools/cli/common/version.h"
#include "tools/dbtools/text_escape.h"

namespace urlskip::cli {
namespace {

constexpr std::string_view kUsage =
    "usage: urlskip domain [--json] [URL ...]\n"
    "\n"
    "Prints, for each URL, the host the lookup extracts from it, the host's label\n"
    "count and \"www\" length, its public suffix and its registrable domain, or the\n"
    "error kind that ends the lookup (EmptyUrl, NoMatchingTLD, TLDLabelsNotEqual,\n"
    "MissingTldException). No database is involved.\n"
    "\n"
    "Without URLs it reads standard input, one URL per line (as urlskip check does).\n"
    "Use -- before URLs that begin with '-'.\n"
    "\n"
    "options:\n"
    "  --json       one JSON object per URL:\n"
    "               {\"url\":U,\"ok\":B,\"host\":H,\"labels\":N,\"wwwLength\":N,\n"
    "                \"publicSuffix\":S,\"domain\":D,\"error\":KIND}\n"
    "               (fields the lookup did not reach are null)\n"
    "  -h, --help   show this text\n"
    "  --version    show the versions of the tool and its data\n"
    "\n"
    "Exit status: 0 when every URL yields a domain, 1 otherwise, 2 on a usage error,\n"
    "4 when standard output could not be written.\n";

// Shown as every command shows outside text (display_text.h), so a URL cannot drive the
// terminal.
std::string printable(std::string_view text) {
  std::string out;
  appendDisplayText(out, text);
  return out;
}

// The width of a UTF-8 text on a terminal: one column per character, two for the wide East
// Asian ranges.
size_t columns(const std::string& text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size();) {
    const dbtools::Utf8Step step = dbtools::decodeUtf8Step(text, i);
    const uint32_t codePoint = step.code;
    const bool wide = (codePoint >= 0x1100 && codePoint <= 0x115F) ||
                      (codePoint >= 0x2E80 && codePoint <= 0xA4CF) ||
                      (codePoint >= 0xAC00 && codePoint <= 0xD7A3) ||
                      (codePoint >= 0xF900 && codePoint <= 0xFAFF) ||
                      (codePoint >= 0xFF00 && codePoint <= 0xFF60) ||
                      (codePoint >= 0xFFE0 && codePoint <= 0xFFE6) || codePoint >= 0x20000;
    count += wide ? 2 : 1;
    i += step.length;
  }
  return count;
}

using Row = std::vector<std::string>;

// What the lookup's first two stages make of one URL.
struct Split {
  bool hostOk = false;
  std::string host;
  uint32_t labels = 0;
  size_t wwwLength = 0;
  bool domainOk = false;
  std::string publicSuffix;
  std::string domain;
  std::string error;  // the error kind that ends the lookup, when one does
};

Split splitUrl(std::string_view url) {
  Split split;
  InlineText<256> workingCopy;
  Result<HostView> host = extractHost(url, workingCopy);
  if (!host.ok()) {
    split.error = std::string(lookupErrorKindName(host.error().kind()));
    return split;
  }
  split.hostOk = true;
  split.host = std::string(host->host);
  split.labels = host->labelCount;
  split.wwwLength = host->wwwLength;
  Result<DomainChoice> choice = chooseDomain(*host);
  if (!choice.ok()) {
    split.error = std::string(lookupErrorKindName(choice.error().kind()));
    return split;
  }
  split.domainOk = true;
  split.publicSuffix = std::string(choice->publicSuffix);
  split.domain = std::string(choice->domain);
  return split;
}

Row tableRow(std::string_view url, const Split& split) {
  Row row = {url.empty() ? "\"\"" : printable(url)};
  if (!split.hostOk) {
    row.insert(row.end(), {"-", "-", "-", "-", split.error});
    return row;
  }
  row.push_back(split.host.empty() ? "(empty)" : printable(split.host));
  row.push_back(std::to_string(split.labels));
  row.push_back(std::to_string(split.wwwLength));
  if (split.domainOk) {
    row.push_back(split.publicSuffix.empty() ? "(none)" : printable(split.publicSuffix));
    row.push_back(printable(split.domain));
  } else {
    row.push_back("-");
    row.push_back(split.error);
  }
  return row;
}

// {"url":U,"ok":B,"host":H|null,"labels":N|null,"wwwLength":N|null,"publicSuffix":S|null,
//  "domain":D|null,"error":KIND|null}
std::string jsonLine(std::string_view url, const Split& split) {
  std::string out = "{\"url\":";
  appendJsonString(out, url);
  out += ",\"ok\":";
  out += split.domainOk ? "true" : "false";
  const auto text = [&out](bool present, std::string_view value) {
    if (present) {
      appendJsonString(out, value);
    } else {
      out += "null";
    }
  };
  out += ",\"host\":";
  text(split.hostOk, split.host);
  out += ",\"labels\":";
  out += split.hostOk ? std::to_string(split.labels) : "null";
  out += ",\"wwwLength\":";
  out += split.hostOk ? std::to_string(split.wwwLength) : "null";
  out += ",\"publicSuffix\":";
  text(split.domainOk, split.publicSuffix);
  out += ",\"domain\":";
  text(split.domainOk, split.domain);
  out += ",\"error\":";
  text(!split.error.empty(), split.error);
  out += "}\n";
  return out;
}

// Prints table rows aligned over the rows given so far; rows that come after the widths were
// fixed keep at least two spaces between columns.
class TablePrinter {
 public:
  explicit TablePrinter(size_t holdBack) : holdBack_(holdBack) {
    pending_.push_back({"URL", "HOST", "LABELS", "WWW", "PUBLIC SUFFIX", "DOMAIN"});
  }
  void add(Row row) {
    pending_.push_back(std::move(row));
    if (pending_.size() >= holdBack_) flush();
  }
  void flush() {
    if (widths_.empty()) {
      widths_.assign(pending_.front().size(), 0);
      for (const Row& row : pending_) {
        for (size_t i = 0; i < row.size(); ++i) widths_[i] = std::max(widths_[i], columns(row[i]));
      }
    }
    for (const Row& row : pending_) {
      std::string line;
      for (size_t i = 0; i < row.size(); ++i) {
        line += row[i];
        const size_t width = columns(row[i]);
        if (i + 1 < row.size()) line.append(width < widths_[i] ? widths_[i] - width + 2 : 2, ' ');
      }
      line.push_back('\n');
      writeOut(line);
    }
    pending_.clear();
  }

 private:
  size_t holdBack_;
  std::vector<Row> pending_;
  std::vector<size_t> widths_;
};

}  // namespace

int runDomainCommand(int argc, char** argv) {
  useCRuntimeHeap();
  bool json = false;
  ArgumentParser parser("domain");
  parser.flag("json", &json);
  int status = kExitSuccess;
  if (!parser.parseCommand(argc, argv, kUsage, &status)) return status;

  bool allOk = true;
  // Standard input may be long: its table is aligned over the first rows only.
  TablePrinter table(parser.operands().empty() ? 4096 : SIZE_MAX);
  const auto show = [&](std::string_view url) {
    const Split split = splitUrl(url);
    if (!split.domainOk) allOk = false;
    if (json) {
      writeOut(jsonLine(url, split));
    } else {
      table.add(tableRow(url, split));
    }
  };
  if (!parser.operands().empty()) {
    for (const std::string& url : parser.operands()) show(url);
  } else {
    std::string error;
    if (!forEachInputLine(
            stdin,
            [&](std::string_view line) {
              show(line.substr(0, line.find('\0')));
              return !outputFailed();
            },
            &error)) {
      if (!json) table.flush();
      return failure("cannot read standard input: " + error);
    }
  }
  if (!json) table.flush();
  return allOk ? kExitSuccess : kExitFailure;
}

}  // namespace urlskip::cli
