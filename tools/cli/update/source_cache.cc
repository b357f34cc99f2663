/*
 * Keeps the copies of one source in a folder whose meta file names the one in force, and digests
 * and counts candidates before they get there. A candidate is scanned, renamed to its identity by
 * adopt(), and put in force by commit() or dropped by discard(). open(), commit() and discard()
 * sweep the folder, sparing meta, its temporary files and the copy that last_ names. So last_ must
 * match meta before any sweep.
 */
#include "tools/cli/update/source_cache.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "tools/dbtools/file_io.h"
#include "tools/dbtools/line_reader.h"
#include "tools/dbtools/list_formats.h"
#include "tools/dbtools/text_escape.h"

namespace urlskip::cli {
namespace {

constexpr char kMetaName[] = "meta";

// The hash names folders on disk, so changing it would cut every source off from its existing
// cache.
uint64_t fnv1a(std::string_view text) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : text) {
    // The cast keeps the result the same whether char is signed or not.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// Size and two checksums of a byte stream, folded as it arrives.
class Identity {
 public:
  // Both checksums carry their state from call to call, so the identity does not depend on how the
  // stream is cut into chunks.
  void add(std::string_view bytes) {
    size_ += bytes.size();
    crc_ = crc32_z(crc_, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size());
    adler_ = adler32_z(adler_, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size());
  }
  std::string text() const {
    // At most 20 digits, two dashes and two sums of 8 digits: 38 characters and the terminator.
    char out[64];
    std::snprintf(out, sizeof out, "%" PRIu64 "-%08lx-%08lx", size_, crc_, adler_);
    return out;
  }

 private:
  uint64_t size_ = 0;
  // For a null buffer zlib returns the starting value of the checksum: 0 for CRC-32, 1 for
  // Adler-32.
  unsigned long crc_ = crc32_z(0, nullptr, 0);
  unsigned long adler_ = adler32_z(0, nullptr, 0);
};

// A validator or name is kept only when it fits on one meta line.
bool oneLine(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; });
}

bool looksLikeHtml(std::string_view start) {
  start = dbtools::withoutByteOrderMark(start);
  while (!start.empty() &&
         (start[0] == ' ' || start[0] == '\t' || start[0] == '\r' || start[0] == '\n')) {
    start.remove_prefix(1);
  }
  // The longest tag below has 9 characters, so 16 are enough to compare.
  std::string head(start.substr(0, 16));
  for (char& c : head) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const std::string_view tag :
       {"<!doctype", "<html", "<head", "<body", "<title", "<script", "<?xml", "<!--"}) {
    if (head.rfind(tag, 0) == 0) return true;
  }
  return false;
}

// Counts the names of each line as the builder's parsers see them.
class NameCounter {
 public:
  explicit NameCounter(SourceFormat format) : format_(format) {}

  // A line inside one chunk is parsed in place; one that crosses a border is joined in partial_
  // first. The chunks "ads.ex" and "ample\n" make the single line "ads.example".
  void add(std::string_view bytes) {
    size_t start = 0;
    for (;;) {
      const size_t end = bytes.find('\n', start);
      if (end == std::string_view::npos) {
        partial_.append(bytes.substr(start));
        return;
      }
      if (partial_.empty()) {
        line(bytes.substr(start, end - start));
      } else {
        partial_.append(bytes.substr(start, end - start));
        line(partial_);
        partial_.clear();
      }
      start = end + 1;
    }
  }
  // A last line without a newline is still in partial_ and must be counted here.
  size_t finish() {
    if (!partial_.empty()) line(partial_);
    partial_.clear();
    return names_;
  }

 private:
  void line(std::string_view text) {
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    // Native lines are not parsed here: each one that is neither blank nor a '#' comment counts as
    // one name.
    if (format_ == SourceFormat::kNative) {
      const size_t first = text.find_first_not_of(" \t");
      if (first != std::string_view::npos && text[first] != '#') ++names_;
      return;
    }
    // Formats other than hosts and Adblock, kList among them, are parsed as plain lists.
    const dbtools::ListFormat format = format_ == SourceFormat::kHosts ? dbtools::ListFormat::kHosts
                                       : format_ == SourceFormat::kAdblock
                                           ? dbtools::ListFormat::kAdblock
                                           : dbtools::ListFormat::kPlain;
    dbtools::parseListLine(format, text, &parsed_);
    names_ += parsed_.names.size();
  }

  SourceFormat format_;
  std::string partial_;
  dbtools::ParsedLine parsed_;
  size_t names_ = 0;
};

// Adds to *names instead of setting it, so scanTree can sum over its files. *html is judged from
// the first chunk alone, at most 4096 bytes of it; a null html skips the test.
bool scanInto(const std::string& path, SourceFormat format, Identity* identity, size_t* names,
              bool* html, std::string* error) {
  NameCounter counter(format);
  bool first = true;
  if (!dbtools::readChunks(
          path,
          [&](std::string_view chunk) {
            if (first && html != nullptr) *html = looksLikeHtml(chunk.substr(0, 4096));
            first = false;
            identity->add(chunk);
            counter.add(chunk);
            return true;
          },
          error)) {
    return false;
  }
  *names += counter.finish();
  return true;
}

}  // namespace

void removeTree(const std::string& path) {
  // Errors are dropped: what could not be removed inside a cache folder is tried again by the next
  // sweep.
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

SourceCache::SourceCache(const std::string& cacheFolder, const Source& source)
    : location_(source.formatName + " " + source.shown) {
  // The folder is named after what is read (the address with its token, if it has one), so a
  // changed token or query is another source; meta notes only the shown form.
  char name[24];
  std::snprintf(name, sizeof name, "%016" PRIx64, fnv1a(source.formatName + " " + source.target));
  folder_ = cacheFolder + "/" + name;
}

std::string SourceCache::downloadPath() const {
  return folder_ + "/download." + std::to_string(::getpid());
}

std::string SourceCache::unpackPath() const {
  return folder_ + "/unpack." + std::to_string(::getpid());
}

bool SourceCache::open(std::string* error) {
  // EEXIST is the usual case after the first run. mkdir makes only the last path component, so the
  // cache folder itself must exist.
  if (::mkdir(folder_.c_str(), 0755) != 0 && errno != EEXIST) {
    *error = "cannot create " + dbtools::quoteText(folder_) + ": " + std::strerror(errno);
    return false;
  }
  // Meta comes first: with last_ still empty, the sweep would delete the good copy.
  readLast();
  removeUnreferenced();
  return true;
}

void SourceCache::readLast() {
  last_ = CachedCopy();
  std::string text;
  std::string ignored;
  if (dbtools::readWholeFile(folder_ + "/" + kMetaName, &text, &ignored, 1 << 16)) {
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      const std::string_view line = std::string_view(text).substr(start, end - start);
      start = end + 1;
      // Only the first tab splits the line, so a value may hold tabs. Lines without a tab and keys
      // not listed below, such as location, are skipped.
      const size_t tab = line.find('\t');
      if (tab == std::string_view::npos) continue;
      const std::string_view key = line.substr(0, tab);
      const std::string value(line.substr(tab + 1));
      if (key == "etag") last_.etag = value;
      if (key == "last-modified") last_.lastModified = value;
      if (key == "identity") last_.identity = value;
      if (key == "copy") last_.copy = value;
      if (key == "names") last_.names = std::strtoull(value.c_str(), nullptr, 10);
    }
    // A copy name is one plain name in this folder, and the copy must be there.
    struct stat info;
    last_.present = !last_.copy.empty() && last_.copy.find('/') == std::string::npos &&
                    last_.copy[0] != '.' && !last_.identity.empty() &&
                    ::lstat(lastCopyPath().c_str(), &info) == 0;
    // The validators go together with the copy; kept alone, they could bring a 304 with nothing to
    // build from.
    if (!last_.present) last_ = CachedCopy();
  }
}

bool SourceCache::adopt(const std::string& candidate, const std::string& identity, bool tree,
                        std::string* name, std::string* error) {
  *name = identity + (tree ? ".tree" : ".copy");
  const std::string target = folder_ + "/" + *name;
  // This test must precede the removal of target, which here would be the copy in force.
  if (last_.present && *name == last_.copy) {  // the same bytes: keep the copy in place
    removeTree(candidate);
    return true;
  }
  // Whatever has this name now is not in force. It has to go first, because rename() cannot
  // replace a folder that holds files.
  removeTree(target);
  if (::rename(candidate.c_str(), target.c_str()) != 0) {
    *error =
        "cannot keep the new copy in " + dbtools::quoteText(folder_) + ": " + std::strerror(errno);
    removeTree(candidate);
    return false;
  }
  return true;
}

bool SourceCache::commit(const CachedCopy& fresh, std::string* error) {
  std::string text = "location\t" + (oneLine(location_) ? location_ : std::string()) + "\n";
  // A line break inside a value would start another key line, so such a validator is left out and
  // reads back as empty.
  if (oneLine(fresh.etag)) text += "etag\t" + fresh.etag + "\n";
  if (oneLine(fresh.lastModified)) text += "last-modified\t" + fresh.lastModified + "\n";
  text += "identity\t" + fresh.identity + "\n";
  text += "copy\t" + fresh.copy + "\n";
  text += "names\t" + std::to_string(fresh.names) + "\n";
  // Replacing meta is the moment of the switch. If it fails, last_ still names the old copy, which
  // is removed only after success.
  if (!dbtools::writeFileAtomically(folder_ + "/" + kMetaName,
                                    std::vector<uint8_t>(text.begin(), text.end()), error)) {
    return false;
  }
  last_ = fresh;
  last_.present = true;
  removeUnreferenced();
  return true;
}

// Without a commit last_ still names the previous copy, so the sweep spares that one and takes the
// adopted candidate.
void SourceCache::discard() { removeUnreferenced(); }

void SourceCache::removeUnreferenced() {
  std::vector<dbtools::FolderEntry> entries;
  std::string ignored;
  if (!dbtools::listFolder(folder_, &entries, &ignored)) return;
  for (const dbtools::FolderEntry& entry : entries) {
    if (entry.name == kMetaName || (last_.present && entry.name == last_.copy)) continue;
    if (entry.name.rfind(std::string(kMetaName) + ".tmp.", 0) == 0) continue;  // meta's own
    removeTree(folder_ + "/" + entry.name);
  }
}

bool scanList(const std::string& path, SourceFormat format, ScanResult* result,
              std::string* error) {
  Identity identity;
  *result = ScanResult();
  if (!scanInto(path, format, &identity, &result->names, &result->html, error)) return false;
  result->identity = identity.text();
  return true;
}

bool scanTree(const std::string& folder, ScanResult* result, std::string* error) {
  *result = ScanResult();
  std::vector<dbtools::FolderEntry> categories;
  if (!dbtools::listFolder(folder, &categories, error)) return false;
  // The checksums depend on order, so equal trees get equal identities only when listFolder gives
  // their entries in the same order.
  Identity identity;
  for (const dbtools::FolderEntry& category : categories) {
    // Only <category>/domains files count; a change elsewhere in the tree leaves the identity as
    // it was.
    if (!category.isFolder) continue;
    const std::string file = folder + "/" + category.name + "/domains";
    if (!dbtools::isRegularFile(file)) continue;
    identity.add(category.name);
    // A zero byte cannot occur in a file name, so it marks where the name ends. The explicit
    // length is needed, since the literal alone would give an empty view.
    identity.add(std::string_view("\0", 1));
    // Each file is digested by itself and its identity text folded in, so moving a line from one
    // category to another changes the tree's identity.
    Identity content;
    if (!scanInto(file, SourceFormat::kList, &content, &result->names, nullptr, error)) {
      return false;
    }
    identity.add(content.text());
  }
  result->identity = identity.text();
  return true;
}

}  // namespace urlskip::cli
