// Fuzzes URL checks through the public check operation, against a small database whose values
// exercise every branch of the resolution (flags, descents, combinations out of range).
//
// Oracle, for every input:
//  - the same check twice gives the same answer and the same seven outputs;
//  - a URL that is not UTF-8 answers false, leaves every output as it was and logs exactly one
//    record, the containment's "Any { .. }";
//  - otherwise the result kind is 0, 1 or 4;
//  - no record's text is made from the input: each is a fixed text, a fixed text followed by a
//    decimal number, or the name of a lookup error.
//
// Long inputs matter (a check's cost must grow linearly with the URL), so unless the command
// line says otherwise the fuzzer runs with -max_len=262144 and a 10 s timeout per input.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/allocation_hooks.h"
#include "src/base/logger.h"
#include "src/base/utf8.h"
#include "src/db/domain_value.h"
#include "src/engine/lookup_engine.h"
#include "src/engine/public_api.h"
#include "tools/dbtools/raw_database.h"

namespace {

using namespace urlskip;

LookupEngine engine;

struct Record {
  uint8_t level;
  uint32_t line;
  std::string text;
};
std::vector<Record> records;

void captureRecord(uint8_t hostLevel, uint32_t, const char*, const char*, const char*,
                   uint32_t line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const char* text = va_arg(args, const char*);
  va_end(args);
  if (std::strcmp(format, "%s") != 0) std::abort();  // the text is passed as data
  records.push_back({hostLevel, line, text});
}

bool isDecimal(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Whether a record's text is one the core may write, whatever the URL.
bool isFixedText(std::string_view text) {
  static constexpr std::string_view kExact[] = {"Any { .. }",
                                                "No subdomain present",
                                                "Cannot get DomainCombinationsIDItem",
                                                "Cannot get DomainCategoryCombinationItem",
                                                "EmptyUrl",
                                                "DbNotFound",
                                                "NoMatchingTLD",
                                                "TLDLabelsNotEqual",
                                                "NoDomainCombinationsIDItem",
                                                "NoDomainCategoryCombinationItem",
                                                "MissingTldException",
                                                "Unknown"};
  for (std::string_view exact : kExact) {
    if (text == exact) return true;
  }
  static constexpr std::string_view kNumbered[] = {"Unknown combination id: ",
                                                   "Unknown bitflag value for a domain category: "};
  for (std::string_view prefix : kNumbered) {
    if (text.substr(0, prefix.size()) == prefix && isDecimal(text.substr(prefix.size()))) {
      return true;
    }
  }
  return false;
}

struct Outputs {
  uint32_t domainValue = 0xA5A5A5A5;
  uint32_t resultKind = 0xA5A5A5A5;
  uint8_t valueFlag16 = 0xA5;
  uint8_t reserved0 = 0xA5;
  uint8_t reserved1 = 0xA5;
  uint64_t categoryMaskLow = 0xA5A5A5A5A5A5A5A5;
  uint64_t categoryMaskHigh = 0xA5A5A5A5A5A5A5A5;
  bool answer = false;

  bool sameAs(const Outputs& o) const {
    return domainValue == o.domainValue && resultKind == o.resultKind &&
           valueFlag16 == o.valueFlag16 && reserved0 == o.reserved0 && reserved1 == o.reserved1 &&
           categoryMaskLow == o.categoryMaskLow && categoryMaskHigh == o.categoryMaskHigh;
  }
};

Outputs check(const char* url) {
  Outputs out;
  const CheckUrlRequest request{
      &out.domainValue, &out.resultKind,      &out.valueFlag16,      &out.reserved0,
      &out.reserved1,   &out.categoryMaskLow, &out.categoryMaskHigh, url};
  out.answer = checkUrl(&engine, &request);
  return out;
}

CategoryDatabase fuzzDatabase() {
  const std::vector<std::pair<std::string, uint32_t>> names = {
      {"example.com", 1},
      {"kind4.com", kKind4Flag | 2},
      {"mark.org", kMarkFlag | kCategory127Flag | 3},
      {"descend.com", kDescendFlag | 1},
      {"a.descend.com", 2},
      {"strict.com", kDescendStrictFlag | 1},
      {"b.strict.com", kHoldFlag | 3},
      {"keep.net", kKeepParentFlag | kDescendFlag | 2},
      {"x.keep.net", kNoDescendFlag | 1},
      {"hold.net", kHoldFlag | kDescendFlag | 1},
      {"y.hold.net", kHoldFlag},
      {"badid.com", 60000},  // combination id past the table
      {"badrange.com", 4},   // offsets past the category bytes
      {"co.uk", 1},          // a public suffix with a value of its own
      {"www.google.com", 2},
      {"google.com", kDescendFlag | 3},
  };
  // Categories 1 and 5; 64 and 127 high; 200 is not a category; the last offset points past
  // the bytes.
  return dbtools::toCategoryDatabase(
      dbtools::rawDatabaseFromNames(names, {1, 5, 64, 127, 200, 3}, {0, 2, 4, 90}));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // Defaults this fuzzer needs, added only when the command line gives none of its own.
  static std::vector<char*> arguments;
  static char maxLen[] = "-max_len=262144";
  static char timeout[] = "-timeout=10";
  bool hasMaxLen = false;
  bool hasTimeout = false;
  for (int i = 0; i < *argc; ++i) {
    arguments.push_back((*argv)[i]);
    hasMaxLen |= std::strncmp((*argv)[i], "-max_len=", 9) == 0;
    hasTimeout |= std::strncmp((*argv)[i], "-timeout=", 9) == 0;
  }
  if (!hasMaxLen) arguments.push_back(maxLen);
  if (!hasTimeout) arguments.push_back(timeout);
  arguments.push_back(nullptr);
  *argc = static_cast<int>(arguments.size() - 1);
  *argv = arguments.data();

  useCRuntimeHeap();
  registerLogger(&captureRecord);
  if (!createLookupEngine(&engine)) std::abort();
  publishDatabase(engine, fuzzDatabase());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The URL is NUL-terminated: it ends at the first NUL of the input.
  std::string url(reinterpret_cast<const char*>(data), size);
  url.resize(std::strlen(url.c_str()));
  const bool utf8 = isWellFormedUtf8(url);

  records.clear();
  const Outputs first = check(url.c_str());
  const std::vector<Record> firstRecords = records;
  records.clear();
  const Outputs second = check(url.c_str());
  if (first.answer != second.answer || !first.sameAs(second)) std::abort();
  if (records.size() != firstRecords.size()) std::abort();

  if (!utf8) {
    if (first.answer || !first.sameAs(Outputs{})) std::abort();
    if (firstRecords.size() != 1 || firstRecords[0].line != 68 ||
        firstRecords[0].text != "Any { .. }") {
      std::abort();
    }
    return 0;
  }
  if (first.resultKind != 0 && first.resultKind != 1 && first.resultKind != 4) std::abort();
  if (first.reserved0 != 0 || first.reserved1 != 0) std::abort();
  for (const Record& record : firstRecords) {
    if (!isFixedText(record.text)) std::abort();
    if (record.level != 5 && record.level != 3 && record.level != 4 && record.level != 1) {
      std::abort();
    }
  }
  uint64_t count = 0;
  (void)takeTrackedDomainCount(&engine, &count);
  return 0;
}
