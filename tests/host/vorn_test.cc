// The host framework stand-in: its log and sink, tree containers and mutexes.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "vorn/log.h"
#include "vorn/statistics_list.h"
#include "vorn/threading.h"
#include "vorn/tree_container.h"

namespace {

using Pellox::Log::Record;
using Pellox::Utils::TreeContainer;

// Installs itself as the process-wide log sink for its lifetime. The sink holds a pointer to this
// object, so it must not be copied or moved, and two must not overlap because there is one sink
// for all.
class Captured {
 public:
  Captured() {
    Pellox::Log::SetSink([this](const Record& record) {
      // The threaded test logs from four threads at once, and push_back on a shared vector needs
      // them kept apart.
      std::lock_guard<std::mutex> lock(mutex_);
      records.push_back(record);
    });
  }
  // The body runs before the members are destroyed, so the sink is gone before the vector and
  // mutex it uses.
  ~Captured() { Pellox::Log::SetSink(nullptr); }
  std::mutex mutex_;
  // Tests read this without the lock, which is correct only once every writing thread has been
  // joined.
  std::vector<Record> records;
};

TEST(HostLog, TextRecordsArriveFormattedAndWhole) {
  Captured captured;
  // Long enough to show a formatter that cuts text at a small fixed buffer.
  const std::string longText(5000, 'x');
  Pellox::Log::Write(Pellox::Log::Level::Error, 0, "src\\public", nullptr, "", 68, "%s",
                     longText.c_str());
  // Percent signs inside an argument must come through as they are; formatting the finished text a
  // second time would try to expand the %d.
  Pellox::Log::Write(Pellox::Log::Level::Debug, 0, "f", nullptr, "", 1, "%s", "100% sure %d");
  Pellox::Log::Write(Pellox::Log::Level::Info, 0, nullptr, nullptr, "", 0, "n=%u", 42u);
  ASSERT_EQ(captured.records.size(), 3u);
  EXPECT_EQ(captured.records[0].kind, Record::Kind::Text);
  EXPECT_EQ(captured.records[0].level, Pellox::Log::Level::Error);
  EXPECT_EQ(captured.records[0].file, "src\\public");
  EXPECT_EQ(captured.records[0].line, 68u);
  EXPECT_EQ(captured.records[0].text, longText);
  EXPECT_EQ(captured.records[1].text, "100% sure %d");
  EXPECT_EQ(captured.records[2].file, "");
  EXPECT_EQ(captured.records[2].text, "n=42");
}

// The values are variadic and carry no count, so the log has to know from the message id how many
// to read. The four calls cover one, two, zero and three values.
TEST(HostLog, ReleaseRecordsTakeTheValueCountOfTheirMessage) {
  Captured captured;
  Pellox::Log::WriteRelease(Pellox::Log::Level::Error, 9, 1, 2, 0, 93, 0x3952BC78u, 162u);
  Pellox::Log::WriteRelease(Pellox::Log::Level::Warning, 9, 3, 4, 0, 787, 0xFA9702D1u, 5u, 4u);
  Pellox::Log::WriteRelease(Pellox::Log::Level::Error, 9, 5, 6, 7, 72, 0xA26F37ECu);
  // Must come before the write that uses this id, as the registered 3 decides that 7, 8 and 9 are
  // all read.
  Pellox::Log::RegisterReleaseMessage(0x12345678u, 3);
  Pellox::Log::WriteRelease(Pellox::Log::Level::Info, 9, 0, 0, 0, 1, 0x12345678u, 7u, 8u, 9u);
  ASSERT_EQ(captured.records.size(), 4u);
  const Record& foreign = captured.records[0];
  EXPECT_EQ(foreign.kind, Record::Kind::Release);
  EXPECT_EQ(foreign.ids[0], 9u);
  EXPECT_EQ(foreign.ids[1], 1u);
  EXPECT_EQ(foreign.line, 93u);
  EXPECT_EQ(foreign.message, 0x3952BC78u);
  EXPECT_EQ(foreign.values, std::vector<uint32_t>({162}));
  EXPECT_EQ(captured.records[1].values, std::vector<uint32_t>({5, 4}));
  EXPECT_TRUE(captured.records[2].values.empty());
  EXPECT_EQ(captured.records[3].values, std::vector<uint32_t>({7, 8, 9}));
}

// The inner scope ends the capture, which lets the test see the callback go back to null. It also
// relies on earlier tests having removed their sinks.
TEST(HostLog, CallbackIsSetExactlyWhileASinkIsInstalled) {
  EXPECT_EQ(Pellox::Log::fnLogCallback, nullptr);
  {
    Captured captured;
    ASSERT_NE(Pellox::Log::fnLogCallback, nullptr);
    Record injected;
    injected.text = "through the callback";
    // Calls the pointer directly, without Write, to show that it leads to the installed sink.
    Pellox::Log::fnLogCallback(injected);
    ASSERT_EQ(captured.records.size(), 1u);
    EXPECT_EQ(captured.records[0].text, "through the callback");
  }
  EXPECT_EQ(Pellox::Log::fnLogCallback, nullptr);
  // Without a sink records are dropped quietly.
  Pellox::Log::Write(Pellox::Log::Level::Error, 0, "f", nullptr, "", 1, "%s", "dropped");
}

// Each thread alternates text and release records, 250 of each, so both paths compete for the
// sink. The total must be 4 * 500 = 2000.
TEST(HostLog, ConcurrentWritersLoseNoRecord) {
  Captured captured;
  constexpr int kThreads = 4;
  constexpr int kPerThread = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i) {
        if (i % 2 == 0) {
          Pellox::Log::Write(Pellox::Log::Level::Info, 0, "f", nullptr, "", 1, "%d-%d", t, i);
        } else {
          Pellox::Log::WriteRelease(Pellox::Log::Level::Error, 9, 0, 0, 0, 72, 0xA26F37ECu);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(captured.records.size(), static_cast<size_t>(kThreads * kPerThread));
}

TEST(HostTreeContainer, StoresReplacesAccumulatesAndDeepCopies) {
  // Pins the object size, so adding or resizing a member stops the build here.
  static_assert(sizeof(TreeContainer) == 80);
  TreeContainer container;
  EXPECT_EQ(container.GetNodeValueUInt64(0, "k", 17, nullptr), 17u);
  const uint32_t id = container.AddUInt64(0, "k", 5, false);
  EXPECT_NE(id, TreeContainer::kInvalidNode);
  // Adding an existing key keeps its node: the id stays the same and 7 replaces 5.
  EXPECT_EQ(container.AddUInt64(0, "k", 7, false), id);
  bool found = false;
  EXPECT_EQ(container.GetNodeValueUInt64(0, "k", 0, &found), 7u);
  EXPECT_TRUE(found);
  // With the last argument true the value is added to the stored one: 7 + 3 = 10.
  container.AddUInt64(0, "k", 3, true);
  EXPECT_EQ(container.GetNodeValueUInt64(0, "k", 0, nullptr), 10u);
  // found is still true from the earlier call, so this shows that a miss actively writes false.
  container.GetNodeValueUInt64(0, "missing", 0, &found);
  EXPECT_FALSE(found);

  TreeContainer copy;
  copy = container;
  // Changes the source after the assignment. The copy still answering 10 proves it shares no
  // storage with it.
  container.AddUInt64(0, "k", 99, false);
  EXPECT_EQ(copy.GetNodeValueUInt64(0, "k", 0, nullptr), 10u);
  const TreeContainer constructed(copy);
  EXPECT_EQ(constructed.EntriesUInt64(),
            (std::vector<std::pair<std::string, uint64_t>>{{"k", 10}}));
}

TEST(HostTreeContainer, ForcedFailureAndBadArgumentsAnswerInvalid) {
  TreeContainer container;
  EXPECT_EQ(container.AddUInt64(0, nullptr, 1, false), TreeContainer::kInvalidNode);
  // Refused because an empty container has no node 3 to serve as parent.
  EXPECT_EQ(container.AddUInt64(3, "k", 1, false), TreeContainer::kInvalidNode);
  container.SetFailAdds(true);
  EXPECT_EQ(container.AddUInt64(0, "k", 1, false), TreeContainer::kInvalidNode);
  EXPECT_EQ(container.Size(), 0u);
  // The failure setting stays with its container and is not copied.
  TreeContainer source;
  source.AddUInt64(0, "a", 1, false);
  container = source;
  // The assignment brought in the entry "a" but left the forced failure of the target switched on.
  EXPECT_EQ(container.AddUInt64(0, "b", 2, false), TreeContainer::kInvalidNode);
  TreeContainer copy(container);
  EXPECT_NE(copy.AddUInt64(0, "b", 2, false), TreeContainer::kInvalidNode);
}

// Four threads add 10000 each to a plain int. Without the mutex the increments would race and some
// could be lost, leaving less than 40000.
TEST(HostThreading, MutexSerializesAndNullHandleIsRefused) {
  EXPECT_FALSE(Pellox::OS::Threading::MutexLock(nullptr));
  EXPECT_FALSE(Pellox::OS::Threading::MutexUnlock(nullptr));
  void* mutex = Pellox::OS::Threading::MutexCreate();
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        Pellox::OS::Threading::MutexLock(mutex);
        ++counter;
        Pellox::OS::Threading::MutexUnlock(mutex);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter, 40000);
  // Comes after the joins, when no thread can still hold or wait for the mutex.
  Pellox::OS::Threading::MutexDestroy(mutex);
}

}  // namespace
