// ExportStatistics and MergeStatistics through the loaded module, with host containers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "src/engine/tracked_domain.h"
#include "tests/support/shell_test_host.h"
#include "vorn/statistics_list.h"
#include "vorn/threading.h"
#include "vorn/tree_container.h"

namespace urlskip::testing_support {
namespace {

using Pellox::Log::Record;
using Pellox::Utils::TreeContainer;

// Drives the loaded module through its URL checks and its two statistics operations, reading
// results back from tree containers. Checks raise a count held by the module, an export moves that
// count into a container, and a merge adds up the values of a list of containers. The fixture
// creates a new module for each test and destroys it before the library is uninitialised. The sink
// collects log records across calls, so tests drain it before the step whose records they compare.
class ShellStatisticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(ModuleLibrary::get().init, nullptr);
    module = ModuleLibrary::get().init(&allocator);
    ASSERT_NE(module, nullptr);
  }
  void TearDown() override {
    VORN::Module::destroyModule(module);
    ModuleLibrary::get().uninit();
  }
  void checkUrl(std::string_view url) {
    CheckOutputs outputs;
    module->ProcessMessage(MessageBuffer(163, outputs, url).get());
  }
  static uint64_t valueOf(const TreeContainer& container) {
    // Tells a stored 0 apart from a missing node, since both would return the default 0.
    bool found = false;
    const uint64_t value = container.GetNodeValueUInt64(0, kStatisticsKey, 0, &found);
    EXPECT_TRUE(found);
    return value;
  }

  TestAllocator allocator;
  RecordSink sink;
  VORN::Module::Interface* module = nullptr;
};

TEST_F(ShellStatisticsTest, ExportTakesTheCountAndResetsIt) {
  checkUrl("https://google.com/");
  checkUrl("https://mail.google.com/");
  checkUrl("https://www.google.com.evil.example/");  // registrable domain does not start so
  checkUrl("https://GOOGLE.COM");
  checkUrl("https://example.com");
  TreeContainer first;
  EXPECT_TRUE(module->ExportStatistics(&first));
  // Counted are google.com, mail.google.com and the upper-case GOOGLE.COM; the look-alike host and
  // example.com are not.
  EXPECT_EQ(valueOf(first), 3u);
  TreeContainer second;
  EXPECT_TRUE(module->ExportStatistics(&second));
  EXPECT_EQ(valueOf(second), 0u);
}

TEST_F(ShellStatisticsTest, RejectedValuesMakeBothOperationsFail) {
  checkUrl("google.com");
  // Drops whatever was logged so far, so the two records below can only come from the failing
  // calls.
  sink.take();
  TreeContainer failing;
  failing.SetFailAdds(true);
  EXPECT_FALSE(module->ExportStatistics(&failing));
  VORN::StatisticsList list{};
  // The list is empty, so only storing the sum in the refusing container can fail here.
  EXPECT_FALSE(module->MergeStatistics(&list, &failing));
  const std::vector<Record> records = sink.take();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].line, 133u);
  EXPECT_EQ(records[0].ids[2], 0xC277897Au);
  EXPECT_EQ(records[1].line, 145u);
  EXPECT_EQ(records[1].ids[2], 0xEE6004AAu);
  for (const Record& record : records) {
    EXPECT_EQ(record.kind, Record::Kind::Release);
    EXPECT_EQ(record.level, 5u);
    EXPECT_EQ(record.message, 0x9CFE591Bu);
  }
  // The count taken by the failed export is not put back.
  TreeContainer later;
  EXPECT_TRUE(module->ExportStatistics(&later));
  EXPECT_EQ(valueOf(later), 0u);
}

TEST_F(ShellStatisticsTest, MergeSumsTheListWithOrWithoutItsMutex) {
  std::vector<TreeContainer> items(3);
  items[0].AddUInt64(0, kStatisticsKey, 2, false);
  items[1].AddUInt64(0, "other", 100, false);  // no statistics key: counts as 0
  items[2].AddUInt64(0, kStatisticsKey, 5, false);
  void* mutex = Pellox::OS::Threading::MutexCreate();
  // The cast gives both elements the type void*, without which the braced list has no single type
  // to deduce.
  for (void* handle : {mutex, static_cast<void*>(nullptr)}) {
    VORN::StatisticsList list{};
    list.count = 3;
    list.mutex = handle;
    list.items = items.data();
    TreeContainer out;
    EXPECT_TRUE(module->MergeStatistics(&list, &out));
    // 2 + 0 + 5 = 7, with the lock and without it.
    EXPECT_EQ(valueOf(out), 7u);
  }
  Pellox::OS::Threading::MutexDestroy(mutex);

  VORN::StatisticsList empty{};
  TreeContainer out;
  EXPECT_TRUE(module->MergeStatistics(&empty, &out));
  // Even an empty list writes the node, with value 0.
  EXPECT_EQ(valueOf(out), 0u);
  EXPECT_TRUE(sink.take().empty());
}

TEST_F(ShellStatisticsTest, AnItemThatLeftTheListCountsAsZeroWithARecord) {
  std::vector<TreeContainer> items(2);
  items[0].AddUInt64(0, kStatisticsKey, 4, false);
  items[1].AddUInt64(0, kStatisticsKey, 6, false);
  void* mutex = Pellox::OS::Threading::MutexCreate();
  // The host holds its mutex while the merge starts, then shrinks the list to one item: the
  // merge that waits for the lock finds its index outside the list.
  bool seen = false;
  // The sleep makes it likely, not certain, that the merge is already waiting for the mutex, so an
  // attempt without a record is repeated.
  for (int attempt = 0; attempt < 20 && !seen; ++attempt) {
    VORN::StatisticsList list{};
    list.count = 2;
    list.mutex = mutex;
    list.items = items.data();
    sink.take();
    TreeContainer out;
    std::atomic<bool> answer{false};
    Pellox::OS::Threading::MutexLock(mutex);
    std::thread merge([&] { answer = module->MergeStatistics(&list, &out); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The merging thread may read the count without holding the mutex, so the store is atomic.
    std::atomic_ref<int32_t>(list.count).store(0);
    Pellox::OS::Threading::MutexUnlock(mutex);
    // The thread uses list, out and answer by reference, so it must end before they are read or go
    // out of scope.
    merge.join();
    EXPECT_TRUE(answer);
    const std::vector<Record> records = sink.take();
    if (records.empty()) continue;  // the merge had not started before the list shrank
    seen = true;
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, 3u);
    EXPECT_EQ(records[0].ids[1], 0xE2E552D0u);
    EXPECT_EQ(records[0].ids[2], 0x1D897C0Bu);
    EXPECT_EQ(records[0].line, 787u);
    EXPECT_EQ(records[0].message, 0xFA9702D1u);
    EXPECT_EQ(records[0].values, std::vector<uint32_t>({0, 0}));
    // Neither 4 nor 6 was added, yet the merge still succeeded.
    EXPECT_EQ(valueOf(out), 0u);
  }
  // Without this, twenty attempts that all missed the race would pass unnoticed.
  EXPECT_TRUE(seen);
  Pellox::OS::Threading::MutexDestroy(mutex);
}

TEST_F(ShellStatisticsTest, ExportDuringConcurrentChecksLosesNoCount) {
  constexpr int kThreads = 4;
  constexpr int kChecks = 300;
  std::atomic<bool> done{false};
  // Not atomic: only the exporter thread adds to it until the join, and the test thread
  // afterwards.
  uint64_t taken = 0;
  std::thread exporter([&] {
    while (!done) {
      TreeContainer out;
      module->ExportStatistics(&out);
      taken += out.GetNodeValueUInt64(0, kStatisticsKey, 0, nullptr);
    }
  });
  std::vector<std::thread> checkers;
  for (int t = 0; t < kThreads; ++t) {
    checkers.emplace_back([&] {
      for (int i = 0; i < kChecks; ++i) checkUrl("https://www.google.com/search");
    });
  }
  for (std::thread& checker : checkers) checker.join();
  done = true;
  exporter.join();
  // Collects what was counted after the exporter's final pass; the total must be 4 * 300 = 1200.
  TreeContainer last;
  module->ExportStatistics(&last);
  taken += valueOf(last);
  EXPECT_EQ(taken, static_cast<uint64_t>(kThreads * kChecks));
}

}  // namespace
}  // namespace urlskip::testing_support
