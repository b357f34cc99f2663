// urlskip_suffixgen: generates the built-in public-suffix table (src/url/suffix_table_data.cc) from
// a Public Suffix List file and our selection of its private-section rules.
//
//   urlskip_suffixgen --list data/public_suffix_list.dat
//                     --private data/private_suffix_rules.txt
//                     --output src/url/suffix_table_data.cc
//
// Prints the entry counts by kind; fails (exit status 1) on any rule or table problem, leaving
// the output file untouched.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "tools/suffixgen/suffix_rules.h"

namespace {

void printUsage(std::FILE* out) {
  std::fputs(
      "usage: urlskip_suffixgen --list FILE --private FILE --output FILE\n"
      "\n"
      "  --list FILE     a Public Suffix List file; all rules of its ICANN section are used\n"
      "  --private FILE  the private-section rules to add, one a line ('//' starts a comment)\n"
      "  --output FILE   the C++ source to write (src/url/suffix_table_data.cc)\n",
      out);
}

// Reads the whole file in binary mode, so line ends arrive unchanged; a CR before a newline is
// trimmed later by the rule parser. An empty file counts as read and gives empty contents, which
// buildSuffixTable then rejects for lack of sections.
bool readFile(const std::string& path, std::string& contents) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  contents = buffer.str();
  return !in.bad();
}

// The result is a view into `path`, so the argument must outlive it. "data/rules.txt" gives
// "rules.txt", and a path without a separator comes back whole. This keeps the generated header
// the same wherever the inputs lie.
std::string_view baseName(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
  std::string listPath, selectionPath, outputPath;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      printUsage(stdout);
      return 0;
    }
    // An option in last place has no value to take, so it falls through to the error below. The
    // next argument is taken as it stands, even if it starts with "--", and a repeated option
    // overrides the earlier one.
    if (i + 1 < argc && (arg == "--list" || arg == "--private" || arg == "--output")) {
      (arg == "--list" ? listPath : arg == "--private" ? selectionPath : outputPath) = argv[++i];
      continue;
    }
    std::fprintf(stderr, "urlskip_suffixgen: unexpected argument '%s'\n", argv[i]);
    printUsage(stderr);
    return 2;
  }
  // An option given an empty value counts as missing too. Command-line errors exit with 2, input
  // and output failures with 1.
  if (listPath.empty() || selectionPath.empty() || outputPath.empty()) {
    printUsage(stderr);
    return 2;
  }

  std::string listText, selectionText;
  if (!readFile(listPath, listText)) {
    std::fprintf(stderr, "urlskip_suffixgen: cannot read %s\n", listPath.c_str());
    return 1;
  }
  if (!readFile(selectionPath, selectionText)) {
    std::fprintf(stderr, "urlskip_suffixgen: cannot read %s\n", selectionPath.c_str());
    return 1;
  }

  std::vector<urlskip::suffixgen::TableEntry> entries;
  urlskip::suffixgen::TableSummary summary;
  std::string error;
  // `error` must still be empty here, since the build takes any text in it as a failure.
  if (!urlskip::suffixgen::buildSuffixTable(listText, selectionText, entries, summary, error)) {
    std::fprintf(stderr, "urlskip_suffixgen: %s\n", error.c_str());
    return 1;
  }

  const std::string source = urlskip::suffixgen::renderTableSource(
      entries, summary, baseName(listPath), baseName(selectionPath));
  // The text goes to a neighbour of the output first, so a failed write cannot leave a
  // half-written table under the real name.
  const std::string temporaryPath = outputPath + ".tmp";
  {
    std::ofstream out(temporaryPath, std::ios::binary | std::ios::trunc);
    out << source;
    // Flushing brings out write errors that buffering would hide; a failed open is caught here as
    // well, because the stream stays in its failed state. The enclosing block closes the file
    // before the rename.
    if (!out.flush()) {
      std::fprintf(stderr, "urlskip_suffixgen: cannot write %s\n", temporaryPath.c_str());
      return 1;
    }
  }
  if (std::rename(temporaryPath.c_str(), outputPath.c_str()) != 0) {
    std::fprintf(stderr, "urlskip_suffixgen: cannot replace %s\n", outputPath.c_str());
    std::remove(temporaryPath.c_str());
    return 1;
  }

  // ICANN plus private rules, less the merged stems, equals the number of entries.
  std::printf("rules: %zu ICANN, %zu private\n", summary.icannRules, summary.privateRules);
  std::printf("entries: %zu (plain %zu, branch %zu, wildcard %zu, exception %zu)\n", entries.size(),
              summary.plain, summary.branch, summary.wildcard, summary.exception);
  std::printf("rules that are also a wildcard stem (stored once, as wildcard): %zu\n",
              summary.mergedStems);
  // Unreachable entries are only reported: they stay in the table and the exit status remains 0.
  std::printf("entries the suffix walk cannot reach: %zu\n", summary.unreachable.size());
  for (const std::string& text : summary.unreachable) std::printf("  %s\n", text.c_str());
  return 0;
}
