// Test fixtures for the engine, the lookup, the loader and the public operations: temporary data
// folders, database files written by the database tools' encoder, and URL checks through the
// public operation with every output pre-filled, so that untouched outputs can be told apart.
#ifndef URLSKIP_TESTS_SUPPORT_ENGINE_FIXTURES_H_
#define URLSKIP_TESTS_SUPPORT_ENGINE_FIXTURES_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "src/engine/public_api.h"
#include "tests/support/temp_folder.h"
#include "tools/dbtools/database_encoder.h"
#include "tools/dbtools/raw_database.h"

namespace urlskip::testing_support {

using NamedValues = std::vector<std::pair<std::string, uint32_t>>;

// The encoded file of a database built from names.
inline std::vector<uint8_t> databaseFileBytes(const NamedValues& names,
                                              std::vector<uint8_t> categoryCombinations = {},
                                              std::vector<uint32_t> combinationOffsets = {}) {
  return dbtools::encodeDatabaseFile(dbtools::rawDatabaseFromNames(
      names, std::move(categoryCombinations), std::move(combinationOffsets)));
}

// Writes prsm.db into the folder.
inline void writeDatabase(const TempFolder& folder, const NamedValues& names,
                          std::vector<uint8_t> categoryCombinations = {},
                          std::vector<uint32_t> combinationOffsets = {}) {
  folder.writeFile("prsm.db", databaseFileBytes(names, std::move(categoryCombinations),
                                                std::move(combinationOffsets)));
}

// An engine created through the public operation and destroyed with the fixture.
class EngineHolder {
 public:
  EngineHolder() { EXPECT_TRUE(createLookupEngine(&engine_)); }
  ~EngineHolder() { EXPECT_TRUE(destroyLookupEngine(&engine_)); }
  EngineHolder(const EngineHolder&) = delete;
  EngineHolder& operator=(const EngineHolder&) = delete;
  LookupEngine* get() { return &engine_; }
  LookupEngine& operator*() { return engine_; }

 private:
  LookupEngine engine_;
};

// The seven outputs of a check, pre-filled with values the check never produces itself.
struct CheckOutputs {
  uint32_t domainValue = 0xA5A5A5A5;
  uint32_t resultKind = 0xA5A5A5A5;
  uint8_t valueFlag16 = 0xA5;
  uint8_t reserved0 = 0xA5;
  uint8_t reserved1 = 0xA5;
  uint64_t categoryMaskLow = 0xA5A5A5A5A5A5A5A5;
  uint64_t categoryMaskHigh = 0xA5A5A5A5A5A5A5A5;
  bool answer = false;

  bool untouched() const { return CheckOutputs{}.sameOutputsAs(*this); }
  bool sameOutputsAs(const CheckOutputs& other) const {
    return domainValue == other.domainValue && resultKind == other.resultKind &&
           valueFlag16 == other.valueFlag16 && reserved0 == other.reserved0 &&
           reserved1 == other.reserved1 && categoryMaskLow == other.categoryMaskLow &&
           categoryMaskHigh == other.categoryMaskHigh;
  }
};

inline CheckOutputs checkThroughPublicApi(LookupEngine* engine, const char* url) {
  CheckOutputs out;
  const CheckUrlRequest request{
      &out.domainValue, &out.resultKind,      &out.valueFlag16,      &out.reserved0,
      &out.reserved1,   &out.categoryMaskLow, &out.categoryMaskHigh, url};
  out.answer = checkUrl(engine, &request);
  return out;
}

}  // namespace urlskip::testing_support

#endif  // URLSKIP_TESTS_SUPPORT_ENGINE_FIXTURES_H_
