// DatabaseBuilder: category database tables from the lists people keep, merged, with every
// listed name made reachable through the lookup's own reduction.
//
// Inputs are added one by one, in order; finish() merges them:
//  - Native inputs (NAME CATEGORIES [FLAGS], see build_input.h) are entered exactly as written:
//    a build from native inputs alone gives the same tables as buildFromText.
//  - List inputs (plain lists, hosts files, ad-blocking domain rules, category folders) give
//    every name one category list and flags. Each name is reduced as the lookup reduces a host
//    (name_reduction.h); names the lookup never reaches are counted and left out, or fail the
//    build in strict mode. Internationalised names are entered in both spellings.
//  - A listed name below its registrable domain gets its parents: every name between the
//    registrable domain and it is added, or has a descent flag added, so the lookup's descent
//    reaches it. An added parent answers as the URL of that parent answered before: it copies
//    the value of its nearest listed ancestor (or holds, when there is none).
//  - A name given by several inputs gets the union of their categories and flags. Flags that
//    contradict (hold against a categories-bearing value, no-descend against a descent, a
//    strict descent against a lenient one) fail the build naming both inputs and lines, unless
//    a preference says which wins.
//  - A name of a list input below listed ancestors also gets the categories of each ancestor
//    whose value covers the hosts below it (no hold, no strict descent), so a host answers
//    every category whose list covers it. Names a native input gives, and names that hold,
//    keep their own categories.
//
// Memory: 32 bytes per listed name and 32 per parent until finish(); names themselves are
// never kept (keys and a check word tell them apart), except those the summary names (www
// folds and names unreachable for their own host). Not thread-safe; one build per object.
#ifndef URLSKIP_TOOLS_DBTOOLS_DATABASE_BUILDER_H_
#define URLSKIP_TOOLS_DBTOOLS_DATABASE_BUILDER_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tools/dbtools/category_names.h"
#include "tools/dbtools/list_formats.h"
#include "tools/dbtools/name_reduction.h"
#include "tools/dbtools/raw_database.h"

namespace urlskip::dbtools {

enum class Preference : uint8_t { kNone, kFirst, kLast };

struct BuilderOptions {
  int idSize = 0;       // 2 or 4; 0 picks 2 when every offset fits 16 bits
  bool strict = false;  // a left-out name fails the build
  Preference prefer = Preference::kNone;
  bool allowCategoriesAbove90 = false;  // for databases that test the lookup's skipping
  bool skipUnknownFolders = false;      // a tree folder with an unknown name is skipped
  uint32_t listFlags = 0;               // flags added to every name of a list input
  ListOptions list;                     // how list lines are read (--take-third-party)
  const CategoryNames* names = nullptr;
  // Called every 65536 lines with the input's label and the lines read so far.
  std::function<void(const std::string& input, size_t lines)> progress;
};

// What one input held, line by line; every line is counted under exactly one note.
struct InputSummary {
  std::string label;       // the path as given ("standard input" for "-")
  std::string kind;        // "native", "list", "hosts", "adblock", "tree"
  std::string categories;  // the categories given to its names, as the user wrote them
  size_t lines = 0;
  std::array<size_t, kLineNoteCount> lineNotes{};
  size_t names = 0;               // names read from its lines (entered + left out + local)
  size_t entered = 0;             // names entered (an internationalised name counts once)
  size_t localNames = 0;          // hosts: localhost and its kin
  size_t folded = 0;              // names changed by the reduction (case, trailing dot, www)
  size_t internationalised = 0;   // names entered in both spellings
  size_t ownHostUnreachable = 0;  // www-like first label: entered, but not for its own host
  std::array<size_t, kSkipReasonCount> skipped{};
};

// A listed name the summary names: a www fold, or a name its own host never reaches.
struct NameNote {
  std::string input;  // the input's label
  size_t line = 0;
  std::string listed;      // as the list wrote it
  std::string entry;       // the entry it became
  std::string lookedUpAs;  // unreachable names: what a URL of that host looks up instead
};

struct BuildSummary {
  std::vector<InputSummary> inputs;
  size_t entries = 0;
  size_t combinations = 0;
  unsigned idSize = 2;
  size_t merged = 0;  // entries that several listings gave
  size_t parentsAdded = 0;
  size_t parentsExtended = 0;                // listed parents that got a descent flag
  size_t conflictsResolved = 0;              // contradictions settled by the preference
  size_t unreachable = 0;                    // names below a parent that kept no-descend
  size_t inherited = 0;                      // list names given categories of listed ancestors
  std::vector<NameNote> wwwFolded;           // every name folded from a leading "www"
  std::vector<NameNote> ownHostUnreachable;  // every www-like name entered as written
  size_t categoriesAbove90 = 0;              // native inputs: numbers the lookup reports and skips
  size_t nativeNeverLookedUp = 0;            // native names the lookup can never look up as written
  // The first left-out (or, in native inputs, never looked-up) names: "input:line: ...".
  std::vector<std::string> reports;
  size_t reportsOmitted = 0;
  std::array<size_t, kSkipReasonCount> skipped() const;
};

class DatabaseBuilder {
 public:
  explicit DatabaseBuilder(BuilderOptions options);

  // Each returns false with one message in *error, naming the input and line.
  bool addNativeFile(const std::string& path, std::string* error);
  bool addNativeText(std::string_view text, const std::string& label, std::string* error);
  // `spec` is CATS[:FLAGS]: a comma list of category numbers or names ("-" for none), then
  // optionally a comma list of flags.
  bool addListFile(ListFormat format, const std::string& path, std::string_view spec,
                   std::string* error);
  bool addListText(ListFormat format, std::string_view text, const std::string& label,
                   std::string_view spec, std::string* error);
  // A folder holding one folder per category, each with a "domains" file of names.
  bool addTree(const std::string& folder, std::string* error);

  // Merges, adds parents and fills *out (entries sorted by key, combinations numbered in order
  // of first use). Call once.
  bool finish(RawDatabase* out, std::string* error);

  const BuildSummary& summary() const { return summary_; }

 private:
  struct Occurrence {  // one listing of a name, later one merged entry
    uint64_t key;
    uint64_t parentKey;  // list inputs: the next shorter name's key; 0 at the registrable domain
    uint32_t check;      // digest bytes 8..11: names sharing a key differ here
    uint32_t setId;      // category list, 0 for none
    uint32_t line;
    uint16_t flags;  // value bits 16..31
    uint16_t input;
  };
  struct ParentNeed {  // a name the descent must pass through
    uint64_t key;
    uint64_t parentKey;  // the next shorter name's key; 0 for the registrable domain
    uint32_t check;
    uint32_t line;
    uint16_t input;
    uint16_t depth;  // labels below the registrable domain
  };
  struct ListContext;

  // Append-only storage in fixed blocks: growing never copies or doubles what is held, and
  // takeAll() hands the records over in one exactly sized vector, freeing blocks as it goes.
  template <typename T>
  class BlockStore {
   public:
    void push_back(const T& value) {
      if (size_ % kBlock == 0) blocks_.emplace_back(new T[kBlock]);
      blocks_.back()[size_ % kBlock] = value;
      ++size_;
    }
    size_t size() const { return size_; }
    std::vector<T> takeAll() {
      std::vector<T> all;
      all.reserve(size_);
      for (std::unique_ptr<T[]>& block : blocks_) {
        const size_t count = std::min(kBlock, size_ - all.size());
        all.insert(all.end(), block.get(), block.get() + count);
        block.reset();
      }
      blocks_.clear();
      size_ = 0;
      return all;
    }

   private:
    static constexpr size_t kBlock = size_t{1} << 16;
    std::vector<std::unique_ptr<T[]>> blocks_;
    size_t size_ = 0;
  };

  bool beginInput(const std::string& label, const std::string& kind, std::string* error);
  bool addNativeLine(std::string_view line, size_t number, std::string* error);
  bool addListLine(ListContext& context, std::string_view line, size_t number, std::string* error);
  bool enterListed(ListContext& context, std::string_view listed, size_t number,
                   std::string* error);
  void enterReduced(const ReducedName& reduced, uint32_t setId, uint16_t flags, size_t number);
  bool parseSpec(std::string_view spec, uint32_t* setId, uint16_t* flags, std::string* error);
  uint32_t internSet(const std::vector<uint8_t>& categories);
  uint32_t unionSets(uint32_t a, uint32_t b);
  std::string where(uint16_t input, uint32_t line) const;
  void tick(size_t number);
  void addReport(std::string report);

  bool mergeOccurrences(std::vector<Occurrence>& records, std::vector<uint8_t>* native,
                        std::string* error);
  bool resolveParents(std::vector<Occurrence>& listed, const std::vector<uint8_t>& native,
                      std::vector<ParentNeed>& needs, std::vector<Occurrence>* added,
                      std::string* error);
  void inheritAlongPaths(std::vector<Occurrence>& listed, const std::vector<uint8_t>& native,
                         const std::vector<ParentNeed>& needs,
                         const std::vector<uint32_t>& listedAt,
                         const std::vector<uint8_t>& blocked);
  bool settle(const char* what, uint16_t inputA, uint32_t lineA, uint16_t inputB, uint32_t lineB,
              bool* firstWins, std::string* error);

  BuilderOptions options_;
  BuildSummary summary_;
  BlockStore<Occurrence> occurrences_;
  BlockStore<ParentNeed> parents_;
  std::vector<uint64_t> recentParents_;     // a direct-mapped cache of parent keys already noted
  std::vector<std::vector<uint8_t>> sets_;  // sets_[0] is the empty list
  std::unordered_map<std::string, uint32_t> setIds_;
  std::unordered_map<uint64_t, uint32_t> unions_;
  std::unordered_map<std::string, size_t> nativeLines_;  // names of the current native input
  std::vector<std::string> labels_;
  std::vector<uint8_t> nativeInputs_;  // per input: 1 for a native input
  uint16_t input_ = 0;
};

}  // namespace urlskip::dbtools

#endif  // URLSKIP_TOOLS_DBTOOLS_DATABASE_BUILDER_H_
