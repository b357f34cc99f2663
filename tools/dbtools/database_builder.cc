#include "tools/dbtools/database_builder.h"

#include <algorithm>
#include <limits>
#include <tuple>

#include "src/db/domain_value.h"
#include "src/db/md5.h"
#include "tools/dbtools/build_input.h"
#include "tools/dbtools/file_io.h"
#include "tools/dbtools/line_reader.h"
#include "tools/dbtools/text_escape.h"

namespace urlskip::dbtools {
namespace {

constexpr size_t kMaxCombinations = 65535;  // ids are 16-bit, 0 meaning none
constexpr size_t kMaxReports = 20;
constexpr size_t kProgressLines = 1 << 16;
constexpr uint16_t kMaxInputs = std::numeric_limits<uint16_t>::max();
// Has to stay a power of two: enterReduced picks a slot by masking the key with this number less
// one.
constexpr size_t kRecentParents = size_t{1} << 16;

// The builder keeps only the upper half of a flag word, so 0x00820000 is held as 0x0082. finish
// shifts it back when it writes an entry.
constexpr uint16_t flagBits(uint32_t flag) { return static_cast<uint16_t>(flag >> 16); }
constexpr uint16_t kHold = flagBits(kHoldFlag);
constexpr uint16_t kNoDescend = flagBits(kNoDescendFlag);
constexpr uint16_t kDescend = flagBits(kDescendFlag);
constexpr uint16_t kStrict = flagBits(kDescendStrictFlag);
constexpr uint16_t kKeepParent = flagBits(kKeepParentFlag);
constexpr uint16_t kCategory127 = flagBits(kCategory127Flag);

// The key is digest bytes 0 to 7 and the check is bytes 8 to 11, both read as little-endian
// numbers. The loops run from the last byte down so that the first byte ends up in the lowest
// bits, whatever the byte order of the host. The check is what later tells two names with the same
// key apart.
void keyOf(std::string_view name, uint64_t* key, uint32_t* check) {
  uint8_t digest[kMd5DigestSize];
  md5Digest(name.data(), name.size(), digest);
  uint64_t low = 0;
  for (int i = 7; i >= 0; --i) low = (low << 8) | digest[i];
  uint32_t high = 0;
  for (int i = 11; i >= 8; --i) high = (high << 8) | digest[i];
  *key = low;
  *check = high;
}

// Changes ASCII letters only. The bytes of UTF-8 characters lie above that range and pass through
// as they are, independent of the locale.
std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
  }
  return out;
}

std::string_view formatKind(ListFormat format) {
  switch (format) {
    case ListFormat::kNative: return "native";
    case ListFormat::kPlain: return "list";
    case ListFormat::kHosts: return "hosts";
    case ListFormat::kAdblock: return "adblock";
  }
  return "?";
}

// Strict together with keep-parent counts as lenient, so the strict bit alone does not decide the
// kind of descent. A name with neither the descend nor the strict bit is neither lenient nor
// strict.
bool isLenient(uint16_t flags) {
  return ((flags & kDescend) != 0 && (flags & kStrict) == 0) ||
         ((flags & kStrict) != 0 && (flags & kKeepParent) != 0);
}
bool isStrict(uint16_t flags) { return (flags & kStrict) != 0 && (flags & kKeepParent) == 0; }

}  // namespace

// One context serves all lines of a list input. setId and flags come from the spec and apply to
// each name of the input, while the remaining fields are buffers overwritten by the next line or
// name, so nothing may keep a view into them.
struct DatabaseBuilder::ListContext {
  explicit ListContext(ListFormat listFormat) : format(listFormat) {}
  ListFormat format;
  uint32_t setId = 0;
  uint16_t flags = 0;
  ParsedLine parsed;
  ReducedName reduced;
  ReducedName other;
  std::string spelling;
};

std::array<size_t, kSkipReasonCount> BuildSummary::skipped() const {
  std::array<size_t, kSkipReasonCount> total{};
  for (const InputSummary& input : inputs) {
    for (size_t i = 0; i < kSkipReasonCount; ++i) total[i] += input.skipped[i];
  }
  return total;
}

DatabaseBuilder::DatabaseBuilder(BuilderOptions options)
    : options_(std::move(options)), recentParents_(kRecentParents, 0) {
  // Id 0 has to be the empty list: unionSets returns the other side for it, and finish gives it no
  // combination number.
  sets_.emplace_back();
  setIds_.emplace(std::string(), 0);
}

std::string DatabaseBuilder::where(uint16_t input, uint32_t line) const {
  return escapeText(labels_[input]) + ":" + std::to_string(line);
}

bool DatabaseBuilder::beginInput(const std::string& label, const std::string& kind,
                                 std::string* error) {
  if (labels_.size() >= kMaxInputs) {
    *error = "more than " + std::to_string(kMaxInputs) + " inputs";
    return false;
  }
  input_ = static_cast<uint16_t>(labels_.size());
  labels_.push_back(label == "-" ? "standard input" : label);
  nativeInputs_.push_back(kind == "native" ? 1 : 0);
  InputSummary summary;
  summary.label = labels_.back();
  summary.kind = kind;
  summary_.inputs.push_back(std::move(summary));
  nativeLines_.clear();
  return true;
}

void DatabaseBuilder::addReport(std::string report) {
  // Only the first 20 reports are kept and later ones are just counted, so a list full of bad
  // names does not fill memory with messages.
  if (summary_.reports.size() < kMaxReports) {
    summary_.reports.push_back(std::move(report));
  } else {
    ++summary_.reportsOmitted;
  }
}

void DatabaseBuilder::tick(size_t number) {
  if (options_.progress && number % kProgressLines == 0) options_.progress(labels_[input_], number);
}

// The category bytes in their given order are the lookup key, so {3, 5} and {5, 3} are two
// different lists. A new list takes the current size of sets_ as its id and is appended right
// after, which keeps each id equal to its index.
uint32_t DatabaseBuilder::internSet(const std::vector<uint8_t>& categories) {
  std::string key(categories.begin(), categories.end());
  const auto [it, inserted] = setIds_.emplace(std::move(key), static_cast<uint32_t>(sets_.size()));
  if (inserted) sets_.push_back(categories);
  return it->second;
}

// Keeps the order of a and appends what only b has: {3, 5} with {5, 9} gives {3, 5, 9}, the other
// way round {5, 9, 3}. That is why the cache key is the ordered pair and not a sorted one. Id 0
// adds nothing, so it returns early without touching the cache.
uint32_t DatabaseBuilder::unionSets(uint32_t a, uint32_t b) {
  if (a == b || b == 0) return a;
  if (a == 0) return b;
  const uint64_t pair = (uint64_t{a} << 32) | b;
  if (const auto found = unions_.find(pair); found != unions_.end()) return found->second;
  std::vector<uint8_t> joined = sets_[a];
  for (const uint8_t category : sets_[b]) {
    if (std::find(joined.begin(), joined.end(), category) == joined.end()) {
      joined.push_back(category);
    }
  }
  const uint32_t id = internSet(joined);
  unions_.emplace(pair, id);
  return id;
}

bool DatabaseBuilder::addNativeFile(const std::string& path, std::string* error) {
  if (!beginInput(path, "native", error)) return false;
  return forEachLine(
      path,
      [&](std::string_view line, size_t number) { return addNativeLine(line, number, error); },
      error);
}

bool DatabaseBuilder::addNativeText(std::string_view text, const std::string& label,
                                    std::string* error) {
  if (!beginInput(label, "native", error)) return false;
  return forEachLineOf(text, [&](std::string_view line, size_t number) {
    return addNativeLine(line, number, error);
  });
}

bool DatabaseBuilder::addNativeLine(std::string_view line, size_t number, std::string* error) {
  InputSummary& summary = summary_.inputs.back();
  ++summary.lines;
  tick(number);
  BuildLine parsed;
  if (!parseBuildLine(line, options_.names, &parsed, error)) {
    if (!error->empty()) {
      *error = where(input_, static_cast<uint32_t>(number)) + ": " + *error;
      return false;
    }
    ++summary.lineNotes[static_cast<size_t>(LineNote::kBlank)];
    return true;
  }
  const std::string name(parsed.name);
  if (auto [it, inserted] = nativeLines_.emplace(name, number); !inserted) {
    *error = where(input_, static_cast<uint32_t>(number)) + ": name " + quoteText(name) +
             " is listed twice, on lines " + std::to_string(it->second) + " and " +
             std::to_string(number);
    return false;
  }
  ++summary.lineNotes[static_cast<size_t>(LineNote::kNames)];
  ++summary.names;
  ++summary.entered;
  summary_.categoriesAbove90 += parsed.categoriesAbove90;
  // Entered as written; say so when the lookup can never look the name up.
  ReducedName reduced;
  SkipReason reason{};
  std::string why;
  if (!reduceListedName(name, &reduced, &reason)) {
    // A public suffix is looked up, but only as the fallback, whose answer its value never sets.
    why = reason == SkipReason::kPublicSuffix
              ? std::string(
                    "is a public suffix: only its presence counts, its value is never "
                    "applied")
              : std::string(skipReasonName(reason));
    if (reason != SkipReason::kPublicSuffix) why.insert(0, "is never looked up: ");
  } else if (reduced.name != name) {
    why = "is never looked up: the lookup looks up " + quoteText(reduced.name) + " instead";
  } else if (reduced.ownHostUnreachable) {
    why = "is looked up only for the hosts below it: a URL of it looks up " +
          quoteText(reduced.lookedUpAs);
  }
  if (!why.empty()) {
    ++summary_.nativeNeverLookedUp;
    addReport(where(input_, static_cast<uint32_t>(number)) + ": " + quoteText(name) + " " + why);
  }
  Occurrence occurrence{};
  keyOf(name, &occurrence.key, &occurrence.check);
  occurrence.setId = internSet(parsed.categories);
  occurrence.line = static_cast<uint32_t>(number);
  occurrence.flags = static_cast<uint16_t>(parsed.flags >> 16);
  occurrence.input = input_;
  occurrences_.push_back(occurrence);
  return true;
}

// Splits the spec at its last colon into categories and flags. "30,12" gives the list {12, 30},
// since parseCategoryList sorts, so equal sets given in a different order share one id. The error
// text carries no location; the callers put the input's label in front.
bool DatabaseBuilder::parseSpec(std::string_view spec, uint32_t* setId, uint16_t* flags,
                                std::string* error) {
  std::string_view categories = spec;
  std::string_view flagText;
  if (const size_t colon = spec.rfind(':'); colon != std::string_view::npos) {
    categories = spec.substr(0, colon);
    flagText = spec.substr(colon + 1);
  }
  // Stands in when no categories file was given. It knows no names, so only numbers are accepted
  // then.
  static const CategoryNames kNoNames;
  std::vector<unsigned> numbers;
  const CategoryNames& names = options_.names != nullptr ? *options_.names : kNoNames;
  if (categories.empty() || !names.parseCategoryList(categories, &numbers, error)) {
    if (categories.empty()) *error = "no categories given (CATS is a comma list, '-' for none)";
    return false;
  }
  std::vector<uint8_t> bytes;
  for (const unsigned number : numbers) {
    if (number > 90 && !options_.allowCategoriesAbove90) {
      *error = "category " + std::to_string(number) +
               " is above 90; the lookup skips such numbers (--allow-categories-above-90 "
               "builds such a database for testing)";
      return false;
    }
    bytes.push_back(static_cast<uint8_t>(number));
  }
  // The flags common to all lists are the starting value and stand unchanged when the spec has no
  // flag text, also for a spec that ends in a colon.
  uint32_t value = options_.listFlags;
  if (!flagText.empty() && !parseFlagList(flagText, &value, error)) return false;
  *setId = internSet(bytes);
  *flags = static_cast<uint16_t>(value >> 16);
  return true;
}

bool DatabaseBuilder::addListFile(ListFormat format, const std::string& path, std::string_view spec,
                                  std::string* error) {
  if (!beginInput(path, std::string(formatKind(format)), error)) return false;
  summary_.inputs.back().categories = std::string(spec);
  ListContext context(format);
  // The spec is parsed before the first line is read, so a bad one fails without entering any
  // name.
  if (!parseSpec(spec, &context.setId, &context.flags, error)) {
    *error = escapeText(labels_[input_]) + ": " + *error;
    return false;
  }
  return forEachLine(
      path,
      [&](std::string_view line, size_t number) {
        return addListLine(context, line, number, error);
      },
      error);
}

bool DatabaseBuilder::addListText(ListFormat format, std::string_view text,
                                  const std::string& label, std::string_view spec,
                                  std::string* error) {
  if (!beginInput(label, std::string(formatKind(format)), error)) return false;
  summary_.inputs.back().categories = std::string(spec);
  ListContext context(format);
  if (!parseSpec(spec, &context.setId, &context.flags, error)) {
    *error = escapeText(labels_[input_]) + ": " + *error;
    return false;
  }
  return forEachLineOf(text, [&](std::string_view line, size_t number) {
    return addListLine(context, line, number, error);
  });
}

bool DatabaseBuilder::addTree(const std::string& folder, std::string* error) {
  std::vector<FolderEntry> entries;
  if (!listFolder(folder, &entries, error)) return false;
  static const CategoryNames kNoNames;
  const CategoryNames& names = options_.names != nullptr ? *options_.names : kNoNames;
  bool any = false;
  for (const FolderEntry& entry : entries) {
    if (!entry.isFolder) continue;
    const std::string domains = folder + "/" + entry.name + "/domains";
    const std::optional<unsigned> category = names.parseCategory(entry.name);
    if (!category) {
      if (!options_.skipUnknownFolders) {
        *error = "tree " + quoteText(folder) + ": folder " + quoteText(entry.name) +
                 " names no category" +
                 (names.empty() ? " (no categories file given)" : " of the categories file") +
                 "; --skip-unknown leaves such folders out";
        return false;
      }
      addReport("tree " + quoteText(folder) + ": folder " + quoteText(entry.name) +
                " left out: unknown category");
      continue;
    }
    // A category without domains (urls only, say) is skipped; anything else at that path that
    // cannot be read as a list fails, as an unreadable file does.
    std::string why;
    const PathKind kind = examinePath(domains, &why);
    if (kind == PathKind::kMissing) continue;
    if (kind != PathKind::kRegularFile) {
      const char* what = kind == PathKind::kFolder         ? "is a folder, not a file of names"
                         : kind == PathKind::kDanglingLink ? "is a symbolic link to nothing"
                         : kind == PathKind::kLinkLoop     ? "is a loop of symbolic links"
                                                           : "is not a regular file";
      *error = kind == PathKind::kUnexaminable
                   ? "tree " + quoteText(folder) + ": " + why
                   : "tree " + quoteText(folder) + ": " + quoteText(domains) + " " + what;
      return false;
    }
    any = true;
    if (!addListFile(ListFormat::kPlain, domains, std::to_string(*category), error)) return false;
    summary_.inputs.back().kind = "tree";
    summary_.inputs.back().categories = entry.name;
  }
  if (!any) {
    *error = "tree " + quoteText(folder) + " holds no category folder with a domains file";
    return false;
  }
  return true;
}

bool DatabaseBuilder::addListLine(ListContext& context, std::string_view line, size_t number,
                                  std::string* error) {
  InputSummary& summary = summary_.inputs.back();
  ++summary.lines;
  tick(number);
  parseListLine(context.format, line, &context.parsed, options_.list);
  ++summary.lineNotes[static_cast<size_t>(context.parsed.note)];
  summary.localNames += context.parsed.localNames;
  summary.names += context.parsed.localNames;
  for (const std::string_view name : context.parsed.names) {
    if (!enterListed(context, name, number, error)) return false;
  }
  return true;
}

bool DatabaseBuilder::enterListed(ListContext& context, std::string_view listed, size_t number,
                                  std::string* error) {
  InputSummary& summary = summary_.inputs.back();
  ++summary.names;
  SkipReason reason = SkipReason::kInvalidName;
  const bool primary = reduceListedName(listed, &context.reduced, &reason);
  bool second = false;
  const bool mayHaveSecond =
      primary || reason == SkipReason::kNoKnownSuffix || reason == SkipReason::kPublicSuffix;
  if (mayHaveSecond && isInternationalised(listed)) {
    SkipReason ignored;
    second = otherSpelling(lowerAscii(listed), &context.spelling) &&
             reduceListedName(context.spelling, &context.other, &ignored);
  }
  if (!primary && !second) {
    ++summary.skipped[static_cast<size_t>(reason)];
    std::string report = where(input_, static_cast<uint32_t>(number)) + ": " + quoteText(listed) +
                         " left out: " + std::string(skipReasonName(reason));
    if (options_.strict) {
      *error = report + " (strict build)";
      return false;
    }
    addReport(std::move(report));
    return true;
  }
  ++summary.entered;
  if (primary) enterReduced(context.reduced, context.setId, context.flags, number);
  if (second) enterReduced(context.other, context.setId, context.flags, number);
  if (primary && second) ++summary.internationalised;
  const ReducedName& shown = primary ? context.reduced : context.other;
  if (shown.folded) ++summary.folded;
  if (shown.wwwFolded) {
    summary_.wwwFolded.push_back({labels_[input_], number, std::string(listed), shown.name, {}});
  }
  if (shown.ownHostUnreachable) {
    ++summary.ownHostUnreachable;
    summary_.ownHostUnreachable.push_back(
        {labels_[input_], number, std::string(listed), shown.name, shown.lookedUpAs});
  }
  return true;
}

void DatabaseBuilder::enterReduced(const ReducedName& reduced, uint32_t setId, uint16_t flags,
                                   size_t number) {
  const std::string& name = reduced.name;
  Occurrence occurrence{};
  keyOf(name, &occurrence.key, &occurrence.check);
  occurrence.setId = setId;
  occurrence.line = static_cast<uint32_t>(number);
  occurrence.flags = flags;
  occurrence.input = input_;
  if (reduced.domainStart != 0) {
    size_t dot = name.find('.');
    uint32_t ignored = 0;
    keyOf(std::string_view(name).substr(dot + 1), &occurrence.parentKey, &ignored);
  }
  occurrences_.push_back(occurrence);
  if (reduced.domainStart == 0) return;

  // The names from the registrable domain up to, not including, the listed one.
  size_t start = reduced.domainStart;
  uint64_t parentKey = 0;
  uint16_t depth = 0;
  while (start > 0) {
    ParentNeed need{};
    keyOf(std::string_view(name).substr(start), &need.key, &need.check);
    // Listed subdomains of one domain come in runs; the first listing of a parent decides, so
    // a parent noted a moment ago is not noted again (its longer names may still be new).
    uint64_t& recent = recentParents_[need.key & (kRecentParents - 1)];
    const bool noted = recent == need.key;
    recent = need.key;
    need.parentKey = parentKey;
    need.line = occurrence.line;
    need.input = input_;
    need.depth = depth++;
    if (!noted) parents_.push_back(need);
    parentKey = need.key;
    // The next longer name starts after the dot before the label in front of this one.
    size_t dot = start - 1;  // the dot in front of the current name
    while (dot > 0 && name[dot - 1] != '.') --dot;
    start = dot;
  }
}

// Settles one contradiction between two listings. The caller has to pass the earlier listing as A,
// since *firstWins speaks of that order. Without a preference the build fails with both places in
// the message; with one, the conflict is only counted.
bool DatabaseBuilder::settle(const char* what, uint16_t inputA, uint32_t lineA, uint16_t inputB,
                             uint32_t lineB, bool* firstWins, std::string* error) {
  if (options_.prefer == Preference::kNone) {
    *error = "contradicting flags for one name: " + std::string(what) + ": " +
             where(inputA, lineA) + " against " + where(inputB, lineB) +
             "; --prefer first|last says which wins";
    return false;
  }
  ++summary_.conflictsResolved;
  *firstWins = options_.prefer == Preference::kFirst;
  return true;
}

bool DatabaseBuilder::mergeOccurrences(std::vector<Occurrence>& records,
                                       std::vector<uint8_t>* native, std::string* error) {
  std::sort(records.begin(), records.end(), [](const Occurrence& a, const Occurrence& b) {
    return std::tie(a.key, a.input, a.line) < std::tie(b.key, b.input, b.line);
  });
  native->clear();
  size_t out = 0;
  for (size_t i = 0; i < records.size();) {
    size_t j = i + 1;
    while (j < records.size() && records[j].key == records[i].key) ++j;
    Occurrence merged = records[i];
    uint8_t givenNatively = 0;
    for (size_t k = i; k < j; ++k) {
      givenNatively |= nativeInputs_[records[k].input];
      if (merged.parentKey == 0) merged.parentKey = records[k].parentKey;
    }
    native->push_back(givenNatively);
    if (j - i > 1) {
      ++summary_.merged;
      // Each side of a contradiction: its first and last listing (the group is in input order).
      struct Side {
        size_t first = SIZE_MAX, last = 0;
        bool any() const { return first != SIZE_MAX; }
        void add(size_t k) {
          first = std::min(first, k);
          last = std::max(last, k);
        }
      } hold, categories, noDescend, descends, lenient, strict;
      uint16_t flags = 0;
      for (size_t k = i; k < j; ++k) {
        const Occurrence& o = records[k];
        if (o.check != merged.check) {
          *error = where(merged.input, merged.line) + " and " + where(o.input, o.line) +
                   " list different names that share one key";
          return false;
        }
        merged.setId = unionSets(merged.setId, o.setId);
        flags |= o.flags;
        if ((o.flags & kHold) != 0) {
          hold.add(k);
        } else if (o.setId != 0 || (o.flags & kCategory127) != 0) {
          categories.add(k);
        }
        if ((o.flags & kNoDescend) != 0) noDescend.add(k);
        if ((o.flags & (kDescend | kStrict)) != 0) descends.add(k);
        if (isLenient(o.flags)) lenient.add(k);
        if (isStrict(o.flags)) strict.add(k);
      }
      // Which side wins: the one with the first (or last) listing of the two.
      const auto decide = [&](const char* what, const Side& a, const Side& b, bool* aWins) {
        bool firstWins = true;
        const size_t at = a.first < b.first ? a.first : b.first;
        const size_t other = a.first < b.first ? b.first : a.first;
        if (!settle(what, records[at].input, records[at].line, records[other].input,
                    records[other].line, &firstWins, error)) {
          return false;
        }
        *aWins = firstWins ? a.first < b.first : a.last > b.last;
        return true;
      };
      bool aWins = false;
      if (hold.any() && categories.any()) {
        if (!decide("hold against categories", hold, categories, &aWins)) return false;
        if (!aWins) flags &= static_cast<uint16_t>(~kHold);
      }
      if (noDescend.any() && descends.any()) {
        if (!decide("no-descend against a descent", noDescend, descends, &aWins)) return false;
        flags &= static_cast<uint16_t>(aWins ? ~(kDescend | kStrict) : ~kNoDescend);
      }
      if ((flags & (kDescend | kStrict)) != 0 && lenient.any() && strict.any()) {
        if (!decide("descend against descend-strict", lenient, strict, &aWins)) return false;
        if (aWins) {
          flags = static_cast<uint16_t>((flags & ~kStrict) | kDescend);
        } else {
          flags = static_cast<uint16_t>(flags & ~(kDescend | kKeepParent));
        }
      }
      merged.flags = flags;
    }
    records[out++] = merged;
    i = j;
  }
  records.resize(out);
  return true;
}

bool DatabaseBuilder::resolveParents(std::vector<Occurrence>& listed,
                                     const std::vector<uint8_t>& native,
                                     std::vector<ParentNeed>& needs, std::vector<Occurrence>* added,
                                     std::string* error) {
  if (needs.empty()) return true;
  std::sort(needs.begin(), needs.end(), [](const ParentNeed& a, const ParentNeed& b) {
    return std::tie(a.key, a.input, a.line) < std::tie(b.key, b.input, b.line);
  });
  needs.erase(std::unique(needs.begin(), needs.end(),  // the first listing decides
                          [](const ParentNeed& a, const ParentNeed& b) { return a.key == b.key; }),
              needs.end());

  // Which needed names are listed: one pass over both key-ordered tables.
  constexpr uint32_t kMissing = UINT32_MAX;
  std::vector<uint32_t> listedAt(needs.size(), kMissing);
  std::vector<uint32_t> missing;
  for (size_t i = 0, k = 0; i < needs.size(); ++i) {
    while (k < listed.size() && listed[k].key < needs[i].key) ++k;
    if (k < listed.size() && listed[k].key == needs[i].key) {
      listedAt[i] = static_cast<uint32_t>(k);
    } else {
      missing.push_back(static_cast<uint32_t>(i));
    }
  }
  // Listed parents get the descend flag.
  std::vector<uint8_t> blocked(needs.size(), 0);  // a parent that keeps no-descend
  for (size_t i = 0; i < needs.size(); ++i) {
    if (listedAt[i] == kMissing) continue;
    const ParentNeed& need = needs[i];
    Occurrence& existing = listed[listedAt[i]];
    if (existing.check != need.check) {
      *error = where(existing.input, existing.line) + " and " + where(need.input, need.line) +
               " need different names that share one key";
      return false;
    }
    if ((existing.flags & kNoDescend) != 0) {
      bool firstWins = true;
      const bool existingFirst =
          std::tie(existing.input, existing.line) < std::tie(need.input, need.line);
      if (!settle("no-descend against the descent a listed subdomain needs",
                  existingFirst ? existing.input : need.input,
                  existingFirst ? existing.line : need.line,
                  existingFirst ? need.input : existing.input,
                  existingFirst ? need.line : existing.line, &firstWins, error)) {
        return false;
      }
      if (firstWins == existingFirst) {
        ++summary_.unreachable;
        blocked[i] = 1;
        continue;
      }
      existing.flags = static_cast<uint16_t>((existing.flags & ~kNoDescend) | kDescend);
      ++summary_.parentsExtended;
    } else if ((existing.flags & (kDescend | kStrict)) == 0) {
      existing.flags |= kDescend;
      ++summary_.parentsExtended;
    }
  }

  inheritAlongPaths(listed, native, needs, listedAt, blocked);

  // Missing parents, shorter names first: each answers as its nearest ancestor did before.
  std::stable_sort(missing.begin(), missing.end(),
                   [&](uint32_t a, uint32_t b) { return needs[a].depth < needs[b].depth; });
  std::vector<uint32_t> addedAt(needs.size(), kMissing);
  added->reserve(missing.size());
  for (const uint32_t i : missing) {
    const ParentNeed& need = needs[i];
    Occurrence parent{need.key,  need.parentKey, need.check,
                      0,         need.line,      static_cast<uint16_t>(kHold | kDescend),
                      need.input};
    if (need.parentKey != 0) {
      const auto it = std::lower_bound(needs.begin(), needs.end(), need.parentKey,
                                       [](const ParentNeed& n, uint64_t k) { return n.key < k; });
      const size_t q = static_cast<size_t>(it - needs.begin());
      if (it == needs.end() || it->key != need.parentKey || blocked[q] != 0) continue;
      const Occurrence* above = listedAt[q] != kMissing  ? &listed[listedAt[q]]
                                : addedAt[q] != kMissing ? &(*added)[addedAt[q]]
                                                         : nullptr;
      if (above == nullptr) continue;  // below a parent that is never reached
      if (isStrict(above->flags)) {
        // Before, the strict descent found this name missing and answered kind 4.
        parent.flags = static_cast<uint16_t>(kHold | kStrict);
      } else {
        parent.setId = above->setId;
        parent.flags = static_cast<uint16_t>(above->flags | kDescend);
      }
    }
    addedAt[i] = static_cast<uint32_t>(added->size());
    added->push_back(parent);
  }
  summary_.parentsAdded = added->size();
  std::sort(added->begin(), added->end(),
            [](const Occurrence& a, const Occurrence& b) { return a.key < b.key; });
  return true;
}

// A host below a listed ancestor belongs to the ancestor's categories too when the ancestor's
// value covers the hosts below it: it neither holds (a held value applies nothing) nor descends
// strictly (a strict descent answers nothing for the names below that are not listed). So a
// listed name of a list input takes the categories of every such ancestor on the lookup's path
// to it; the flags stay each name's own. Names a native input gives are left as written, and so
// are names that hold (categories would contradict their hold). A name below an ancestor that
// kept no-descend is never reached and stays as it is.
void DatabaseBuilder::inheritAlongPaths(std::vector<Occurrence>& listed,
                                        const std::vector<uint8_t>& native,
                                        const std::vector<ParentNeed>& needs,
                                        const std::vector<uint32_t>& listedAt,
                                        const std::vector<uint8_t>& blocked) {
  constexpr uint32_t kMissing = UINT32_MAX;
  std::vector<uint32_t> ownSet(listed.size());
  std::vector<uint16_t> ownFlags(listed.size());
  for (size_t i = 0; i < listed.size(); ++i) {
    ownSet[i] = listed[i].setId;
    ownFlags[i] = listed[i].flags;
  }
  for (size_t i = 0; i < listed.size(); ++i) {
    Occurrence& name = listed[i];
    if (name.parentKey == 0 || native[i] != 0 || (ownFlags[i] & kHold) != 0) continue;
    uint32_t setId = ownSet[i];
    uint16_t extra = 0;
    bool reached = true;
    for (uint64_t key = name.parentKey; key != 0;) {
      const auto it = std::lower_bound(needs.begin(), needs.end(), key,
                                       [](const ParentNeed& n, uint64_t k) { return n.key < k; });
      if (it == needs.end() || it->key != key) break;
      const size_t q = static_cast<size_t>(it - needs.begin());
      if (blocked[q] != 0) {
        reached = false;
        break;
      }
      if (listedAt[q] != kMissing) {
        const uint32_t at = listedAt[q];
        const uint16_t flags = ownFlags[at];
        if ((flags & kHold) == 0 && !isStrict(flags)) {
          setId = unionSets(setId, ownSet[at]);
          extra |= static_cast<uint16_t>(flags & kCategory127);
        }
      }
      key = it->parentKey;
    }
    if (!reached) continue;
    if (setId != name.setId || (extra & ~name.flags) != 0) ++summary_.inherited;
    name.setId = setId;
    name.flags |= extra;
  }
}

bool DatabaseBuilder::finish(RawDatabase* out, std::string* error) {
  std::vector<Occurrence> listed = occurrences_.takeAll();
  std::vector<Occurrence> added;
  std::vector<uint8_t> native;
  if (!mergeOccurrences(listed, &native, error)) return false;
  {
    std::vector<ParentNeed> needs = parents_.takeAll();
    if (!resolveParents(listed, native, needs, &added, error)) return false;
  }

  // Combinations in order of first use: the earliest listing that carries each list.
  std::vector<uint64_t> firstUse(sets_.size(), UINT64_MAX);
  for (const std::vector<Occurrence>* table : {&listed, &added}) {
    for (const Occurrence& o : *table) {
      if (o.setId == 0) continue;
      firstUse[o.setId] = std::min(firstUse[o.setId], (uint64_t{o.input} << 32) | o.line);
    }
  }
  std::vector<uint32_t> used;
  for (uint32_t id = 1; id < sets_.size(); ++id) {
    if (firstUse[id] != UINT64_MAX) used.push_back(id);
  }
  std::sort(used.begin(), used.end(), [&](uint32_t a, uint32_t b) {
    return firstUse[a] != firstUse[b] ? firstUse[a] < firstUse[b] : a < b;
  });
  if (used.size() > kMaxCombinations) {
    *error = "more than " + std::to_string(kMaxCombinations) +
             " distinct category lists; combination ids are 16-bit";
    return false;
  }
  std::vector<uint32_t> combinationOf(sets_.size(), 0);
  RawDatabase& db = *out;
  db = RawDatabase();
  for (size_t i = 0; i < used.size(); ++i) {
    combinationOf[used[i]] = static_cast<uint32_t>(i + 1);
    db.combinationOffsets.push_back(static_cast<uint32_t>(db.categoryCombinations.size()));
    db.categoryCombinations.insert(db.categoryCombinations.end(), sets_[used[i]].begin(),
                                   sets_[used[i]].end());
  }
  const bool fitsInTwo = db.combinationOffsets.empty() || db.combinationOffsets.back() <= 0xFFFF;
  if (options_.idSize == 2 && !fitsInTwo) {
    *error = "offsets exceed 16 bits; use an id size of 4";
    return false;
  }
  db.combinationIdSize =
      static_cast<uint8_t>(options_.idSize != 0 ? options_.idSize : (fitsInTwo ? 2 : 4));

  // The two key-ordered tables joined into the entries.
  db.entries.reserve(listed.size() + added.size());
  const auto entryOf = [&](const Occurrence& o) {
    return DomainEntry{o.key, combinationOf[o.setId] | (uint32_t{o.flags} << 16)};
  };
  size_t i = 0;
  size_t j = 0;
  while (i < listed.size() || j < added.size()) {
    if (j == added.size() || (i < listed.size() && listed[i].key < added[j].key)) {
      db.entries.push_back(entryOf(listed[i++]));
    } else {
      db.entries.push_back(entryOf(added[j++]));
    }
  }
  summary_.entries = db.entries.size();
  summary_.combinations = db.combinationOffsets.size();
  summary_.idSize = db.combinationIdSize;
  return true;
}

}  // namespace urlskip::dbtools
