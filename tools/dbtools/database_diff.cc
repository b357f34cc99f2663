/*
 * Sorts copies of both databases' entries by key, walks them side by side and records each key
 * that was added, removed or given another meaning. Values are turned into meanings through the
 * tables of the database they came from, because a combination id makes sense only there. The name
 * index is built apart from this, from list text; the two meet only in the 64-bit key that
 * domainKey computes for a name.
 */
#include "tools/dbtools/database_diff.h"

#include <algorithm>

#include "src/db/domain_value.h"
#include "tools/dbtools/line_reader.h"
#include "tools/dbtools/name_reduction.h"

namespace urlskip::dbtools {
namespace {

std::vector<DomainEntry> sortedEntries(const CategoryDatabase& db) {
  const DomainEntryRange entries = db.domainEntries();
  std::vector<DomainEntry> sorted(entries.begin(), entries.end());
  // Stable, so entries sharing a key keep their stored order and diffDatabases pairs the first
  // with the first, the second with the second.
  std::stable_sort(sorted.begin(), sorted.end(), [](const DomainEntry& a, const DomainEntry& b) {
    return uint64_t{a.key} < uint64_t{b.key};
  });
  return sorted;
}

// emplace keeps the name already stored under a key, so the first spelling seen wins.
void addName(std::string_view name, std::unordered_map<uint64_t, std::string>* names) {
  names->emplace(domainKey(name), std::string(name));
}

void addReducedForms(std::string_view word, std::unordered_map<uint64_t, std::string>* names) {
  addName(word, names);
  ReducedName reduced;
  SkipReason reason;
  std::string other;
  const auto addWithParents = [&](const ReducedName& form) {
    addName(form.name, names);
    // Each dot before the registrable domain starts a parent: a.b.example.com with domainStart 4
    // adds b.example.com and example.com.
    for (size_t dot = 0; dot < form.domainStart; ++dot) {
      if (form.name[dot] == '.') addName(std::string_view(form.name).substr(dot + 1), names);
    }
  };
  if (reduceListedName(word, &reduced, &reason)) addWithParents(reduced);
  if (isInternationalised(word) && otherSpelling(word, &other) &&
      reduceListedName(other, &reduced, &reason)) {
    addWithParents(reduced);
  }
}

// Out of line: GCC 12 warns falsely (-Wrestrict) about inlined short-string concatenations.
[[gnu::noinline]] std::string unknownCombination(uint32_t id) {
  std::string text = "(unknown combination ";
  text.append(std::to_string(id));
  text.push_back(')');
  return text;
}

}  // namespace

EntryMeaning meaningOf(const CategoryDatabase& db, uint32_t value) {
  EntryMeaning meaning;
  meaning.value = value;
  const uint32_t id = combinationIdOf(value);
  if (id == 0) {
    meaning.categories.push_back('-');
    return meaning;
  }
  // Ids count from 1, so with 3 combinations 1 to 3 pass; the return for id 0 above keeps id - 1
  // from wrapping.
  if (!db.hasCombinations() || id - 1 >= db.combinationCount()) {
    meaning.categories = unknownCombination(id);
    return meaning;
  }
  const Result<CategoryDatabase::CombinationRange> range = db.combinationRange(id);
  if (!range.ok()) {
    meaning.categories = unknownCombination(id);
    return meaning;
  }
  std::vector<unsigned> categories;
  bool pastEnd = false;
  for (uint32_t position = range->start; position < range->end; ++position) {
    const Result<uint8_t> category = db.categoryAt(position);
    if (!category.ok()) {
      // Categories read so far are kept and marked, so a cut-off combination does not compare
      // equal to a whole one.
      pastEnd = true;
      break;
    }
    categories.push_back(*category);
  }
  // Order within a combination does not change what the lookup answers.
  std::sort(categories.begin(), categories.end());
  // unique drops only neighbouring repeats, hence the sort first: 5,3,5 becomes 3,5.
  categories.erase(std::unique(categories.begin(), categories.end()), categories.end());
  for (const unsigned category : categories) {
    if (!meaning.categories.empty()) meaning.categories.push_back(',');
    meaning.categories += std::to_string(category);
  }
  if (pastEnd) {
    if (!meaning.categories.empty()) meaning.categories.push_back(',');
    meaning.categories.append("(past the end)");
  }
  if (meaning.categories.empty()) meaning.categories.push_back('-');
  return meaning;
}

DatabaseDiff diffDatabases(const CategoryDatabase& before, const CategoryDatabase& after) {
  const std::vector<DomainEntry> old = sortedEntries(before);
  const std::vector<DomainEntry> now = sortedEntries(after);
  DatabaseDiff diff;
  size_t i = 0;
  size_t j = 0;
  while (i < old.size() || j < now.size()) {
    // UINT64_MAX stands in for a finished side, yet a real key could have that value, so the
    // branches below also test the indexes.
    const uint64_t oldKey = i < old.size() ? uint64_t{old[i].key} : UINT64_MAX;
    const uint64_t newKey = j < now.size() ? uint64_t{now[j].key} : UINT64_MAX;
    EntryChange change;
    if (j >= now.size() || (i < old.size() && oldKey < newKey)) {
      change.key = oldKey;
      change.inOld = true;
      change.before = meaningOf(before, old[i].value);
      diff.changes.push_back(std::move(change));
      ++i;
    } else if (i >= old.size() || newKey < oldKey) {
      change.key = newKey;
      change.inNew = true;
      change.after = meaningOf(after, now[j].value);
      diff.changes.push_back(std::move(change));
      ++j;
    } else {
      // Both sides step once, so when a key is stored twice before and once after, the second old
      // entry is reported as removed.
      change.key = oldKey;
      change.inOld = change.inNew = true;
      change.before = meaningOf(before, old[i].value);
      change.after = meaningOf(after, now[j].value);
      if (change.before == change.after) {
        ++diff.unchanged;
      } else {
        diff.changes.push_back(std::move(change));
      }
      ++i;
      ++j;
    }
  }
  return diff;
}

void indexNames(std::string_view text, std::unordered_map<uint64_t, std::string>* names) {
  forEachLineOf(text, [&](std::string_view line, size_t) {
    if (!line.empty() && (line[0] == '!' || line[0] == '[')) return true;
    // Cuts hosts-file comments, and element rules too: example.com##.ad leaves example.com.
    if (const size_t hash = line.find('#'); hash != std::string_view::npos) {
      line = line.substr(0, hash);
    }
    size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      const size_t start = i;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
      std::string_view word = line.substr(start, i - start);
      // ||ads.example.com^$third-party becomes ads.example.com; without a ^, find gives npos and
      // substr keeps the whole word.
      if (word.substr(0, 2) == "||") {
        word.remove_prefix(2);
        word = word.substr(0, word.find('^'));
      }
      if (word.find('.') != std::string_view::npos) addReducedForms(word, names);
    }
    return true;
  });
}

}  // namespace urlskip::dbtools
