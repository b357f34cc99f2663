/*
 * Turns the text of a sources file into Source records, or stops at the first bad line with a
 * message that begins with FILE:LINE. readSourcesFile loads the text under a size limit and works
 * out the folder for relative paths; parseSources then cuts lines into words, checks them against
 * what the format allows, and settles the kind and target of the location. The full address stays
 * in location and target, while shownLocation builds the shortened form for display. No state
 * outlives a call, and the locations themselves are not opened or looked up here.
 */
#include "tools/cli/update/sources_file.h"

#include <algorithm>
#include <unordered_map>

#include "tools/dbtools/file_io.h"
#include "tools/dbtools/line_reader.h"
#include "tools/dbtools/text_escape.h"

namespace urlskip::cli {
namespace {

// The sources file is configuration, not a list: a megabyte is far more than it ever holds.
constexpr size_t kSourcesFileLimit = size_t{1} << 20;

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// The size test has to come first: with a suffix longer than the text the subtraction would wrap
// around and substr would throw.
bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Changes ASCII letters only, whatever the locale, and keeps the length.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Splits at runs of spaces and tabs, so no word is empty. The views point into the caller's text
// and must be copied to outlive it.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) break;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    out.push_back(line.substr(start, i - start));
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool parseFormat(std::string_view name, SourceFormat* format) {
  static constexpr std::pair<std::string_view, SourceFormat> kFormats[] = {
      {"native", SourceFormat::kNative}, {"list", SourceFormat::kList},
      {"hosts", SourceFormat::kHosts},   {"adblock", SourceFormat::kAdblock},
      {"tree", SourceFormat::kTree},
  };
  for (const auto& [known, value] : kFormats) {
    if (name == known) {
      *format = value;
      return true;
    }
  }
  return false;
}

}  // namespace

bool pathOfFileUrl(std::string_view url, std::string* path) {
  if (!startsWith(lower(url.substr(0, 7)), "file://")) return false;
  std::string_view rest = url.substr(7);
  // Removes nine of the ten matched characters, so the slash that begins the path stays.
  if (startsWith(rest, "localhost/")) rest.remove_prefix(9);
  if (rest.empty() || rest[0] != '/') return false;  // another host's file
  path->clear();
  for (size_t i = 0; i < rest.size(); ++i) {
    // An escape that is cut short or has a non-hex digit falls through and is kept as written,
    // percent sign included.
    if (rest[i] == '%' && i + 2 < rest.size()) {
      const int high = hexValue(rest[i + 1]);
      const int low = hexValue(rest[i + 2]);
      if (high >= 0 && low >= 0) {
        const char decoded = static_cast<char>(high * 16 + low);
        if (decoded == '\0') return false;
        path->push_back(decoded);
        i += 2;
        continue;
      }
    }
    // Only a literal '?' or '#' ends the path. An escaped one (%3F, %23) was decoded above and
    // stays part of the file name.
    if (rest[i] == '?' || rest[i] == '#') break;
    path->push_back(rest[i]);
  }
  return true;
}

std::string shownLocation(std::string_view location) {
  const std::string lowered = lower(location);
  if (!startsWith(lowered, "http://") && !startsWith(lowered, "https://")) {
    return std::string(location);
  }
  const size_t hostStart = location.find("://") + 3;
  const size_t end = location.find_first_of("?#", hostStart);
  std::string_view kept = location.substr(0, end);
  // Without a slash after the host, find gives npos; min turns that into the end of the kept text,
  // so the path part is empty.
  const size_t pathStart = std::min(kept.find('/', hostStart), kept.size());
  std::string_view authority = kept.substr(hostStart, pathStart - hostStart);
  // Searches the authority alone, so an '@' in the path survives, and takes the last one, so a
  // password holding '@' is dropped whole.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string shown(kept.substr(0, hostStart));
  shown += authority;
  shown += kept.substr(pathStart);
  if (end != std::string_view::npos) shown += "?...";
  return shown;
}

// Clears the list first. On failure it returns at the first bad line, and the list still holds the
// sources parsed before it, so callers must go by the return value.
bool parseSources(std::string_view text, const std::string& fileName, const std::string& folder,
                  std::vector<Source>* sources, std::string* error) {
  sources->clear();
  text = dbtools::withoutByteOrderMark(text);
  std::unordered_map<std::string, size_t> seen;
  size_t number = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // Counted before blank and comment lines are skipped, so the numbers in messages match the
    // file.
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The cut is made anywhere in the line, even inside a word, so a location cannot hold a
    // literal '#'.
    if (const size_t hash = line.find('#'); hash != std::string_view::npos) {
      line = line.substr(0, hash);
    }
    const std::vector<std::string_view> words = fields(line);
    if (words.empty()) continue;

    Source source;
    source.line = number;
    source.where = dbtools::escapeText(fileName) + ":" + std::to_string(number);
    const auto fail = [&](const std::string& message) {
      *error = source.where + ": " + message;
      return false;
    };
    source.formatName = std::string(words[0]);
    if (!parseFormat(words[0], &source.format)) {
      return fail("unknown format " + dbtools::quoteText(words[0]) +
                  " (native, list, hosts, adblock or tree)");
    }
    if (words.size() < 2) return fail("no location after the format");
    source.location = std::string(words[1]);
    const bool takesCategories =
        source.format != SourceFormat::kNative && source.format != SourceFormat::kTree;
    if (takesCategories && words.size() < 3) {
      return fail("no categories after the location (CATS[:FLAGS], '-' for none)");
    }
    // A lone "-" is accepted as an empty placeholder for native and tree, and spec stays empty.
    if (!takesCategories && words.size() > 2 && !(words.size() == 3 && words[2] == "-")) {
      return fail(source.formatName == "tree"
                      ? "a tree takes its categories from its folder names; leave CATS out"
                      : "a native input carries its own categories; leave CATS out");
    }
    if (words.size() > 3) return fail("more than FORMAT LOCATION CATS[:FLAGS] on the line");
    if (takesCategories) source.spec = std::string(words[2]);

    source.shown = shownLocation(source.location);
    const std::string lowered = lower(source.location);
    // Tests the end of the whole location, so "x.tgz?v=2" does not count as an archive.
    source.archive = endsWith(lowered, ".tar.gz") || endsWith(lowered, ".tgz");
    if (startsWith(lowered, "http://") || startsWith(lowered, "https://")) {
      source.kind = LocationKind::kRemote;
      source.target = source.location;
    } else if (startsWith(lowered, "file://")) {
      source.kind = LocationKind::kFile;
      std::string path;
      if (!pathOfFileUrl(source.location, &path)) {
        return fail(dbtools::quoteText(source.location) +
                    " is not a file:// address of this machine");
      }
      source.target = source.location;
      // A folder is no download; it is read in place.
      if (source.format == SourceFormat::kTree && !source.archive) {
        source.kind = LocationKind::kPath;
        source.target = path;
      }
    } else if (lowered.find("://") != std::string::npos) {
      return fail("unsupported address " + dbtools::quoteText(source.location) +
                  " (a path, file://, http:// or https://)");
    } else {
      source.kind = LocationKind::kPath;
      // With folder "conf", "ads.txt" becomes "conf/ads.txt" and "/srv/ads.txt" stays as it is.
      // words never holds an empty word, so index 0 exists.
      source.target = source.location[0] == '/' || folder.empty() || folder == "."
                          ? source.location
                          : folder + "/" + source.location;
    }
    if (source.format == SourceFormat::kTree && source.kind == LocationKind::kRemote &&
        !source.archive) {
      return fail("a downloaded tree must be a .tar.gz or .tgz archive");
    }
    // CATS are not part of the identity: the same target with other categories is still a
    // duplicate, while the same target in another format is not. Targets are compared as text, so
    // "a.txt" and "./a.txt" count as two.
    const std::string identity = source.formatName + " " + source.target;
    // emplace leaves an existing entry alone, so the message names the line where the source first
    // appeared.
    if (const auto [it, fresh] = seen.emplace(identity, number); !fresh) {
      return fail("the same source as line " + std::to_string(it->second));
    }
    sources->push_back(std::move(source));
  }
  // A file of nothing but comments and blank lines is an error, not an empty success.
  if (sources->empty()) {
    *error = dbtools::escapeText(fileName) + ": no sources";
    return false;
  }
  return true;
}

bool readSourcesFile(const std::string& path, std::vector<Source>* sources, std::string* error) {
  std::string text;
  if (!dbtools::readWholeFile(path, &text, error, kSourcesFileLimit)) return false;
  const size_t slash = path.rfind('/');
  // Keeps the slash only when it is the first character: "/sources.txt" gives "/",
  // "conf/sources.txt" gives "conf". A bare file name gives "", which leaves relative paths as
  // written.
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + (slash == 0));
  return parseSources(text, path, folder, sources, error);
}

}  // namespace urlskip::cli
