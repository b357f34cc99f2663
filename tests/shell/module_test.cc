// The module library as a host sees it: its exports, the module object's table of operations,
// where its memory comes from, and the order of Init, deletion and Uninit.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/shell_test_host.h"

namespace urlskip::testing_support {
namespace {

// The module interface's table has sixteen positions; the last is the deleting destructor.
constexpr size_t kDeletingDestructorPosition = 15;
constexpr size_t kTableSize = 16;

class ShellModuleTest : public ::testing::Test {
 protected:
  const ModuleLibrary& library = ModuleLibrary::get();
  void SetUp() override {
    ASSERT_NE(library.init, nullptr);
    ASSERT_NE(library.uninit, nullptr);
  }
};

TEST_F(ShellModuleTest, ObjectAndAllItsMemoryComeFromTheHostAllocator) {
  TestAllocator allocator;
  VORN::Module::Interface* module = library.init(&allocator);
  ASSERT_NE(module, nullptr);
  EXPECT_TRUE(allocator.owns(module));

  TempFolder temp;
  writeDatabase(temp.path(), {{"example.com", 1}});
  const uint64_t before = allocator.allocations();
  ASSERT_TRUE(module->ReloadDatabase(temp.path().c_str()));
  EXPECT_GT(allocator.allocations(), before);  // the loaded database lives in host memory

  const uint64_t freesBefore = allocator.frees();
  VORN::Module::destroyModule(module);
  // The object's own storage is released exactly once, last, with its own address; the
  // engine's database went back before it, so nothing is left.
  const std::vector<void*> freed = allocator.freed();
  ASSERT_GT(allocator.frees(), freesBefore);
  EXPECT_EQ(freed.back(), static_cast<void*>(module));
  EXPECT_EQ(std::count(freed.begin(), freed.end(), static_cast<void*>(module)), 1);
  EXPECT_EQ(allocator.liveBlocks(), 0u);
  EXPECT_TRUE(allocator.zeroWasZero());
  library.uninit();
}

TEST_F(ShellModuleTest, WithoutAnAllocatorEverythingUsesTheCRuntimeHeap) {
  VORN::Module::Interface* module = library.init(nullptr);
  ASSERT_NE(module, nullptr);
  TempFolder temp;
  writeDatabase(temp.path(), {{"example.com", 1}});
  EXPECT_TRUE(module->ReloadDatabase(temp.path().c_str()));
  CheckOutputs outputs;
  MessageBuffer message(163, outputs, "https://www.example.com/");
  EXPECT_TRUE(module->ProcessMessage(message.get()));
  EXPECT_EQ(outputs.categoryMaskLow, (1u << 1) | (1u << 5));
  VORN::Module::destroyModule(module);  // free(), checked by the sanitizer builds
  library.uninit();
}

TEST_F(ShellModuleTest, InitFailsCleanlyWhenTheAllocatorHasNoRoom) {
  for (const TestAllocator::Mode mode : {
         TestAllocator::Mode::ReturnNull, TestAllocator::Mode::Throw,
#if defined(_WIN32)
             TestAllocator::Mode::RaiseHostException,
#endif
       }) {
    TestAllocator allocator;
    allocator.setMode(mode);
    EXPECT_EQ(library.init(&allocator), nullptr);
    EXPECT_EQ(allocator.allocations(), 1u);  // the object's storage only: nothing else happened
    library.uninit();
  }
}

TEST_F(ShellModuleTest, UninitThenInitMovesAllLaterMemoryToTheNewAllocator) {
  TestAllocator first;
  VORN::Module::Interface* module = library.init(&first);
  ASSERT_NE(module, nullptr);
  VORN::Module::destroyModule(module);
  library.uninit();
  const uint64_t firstCalls = first.calls();
  EXPECT_EQ(first.liveBlocks(), 0u);

  TestAllocator second;
  module = library.init(&second);
  ASSERT_NE(module, nullptr);
  EXPECT_TRUE(second.owns(module));
  TempFolder temp;
  writeDatabase(temp.path(), {{"example.com", 1}});
  EXPECT_TRUE(module->ReloadDatabase(temp.path().c_str()));
  VORN::Module::destroyModule(module);
  library.uninit();
  EXPECT_EQ(first.calls(), firstCalls);
  EXPECT_GT(second.allocations(), 1u);
  EXPECT_EQ(second.liveBlocks(), 0u);
}

TEST_F(ShellModuleTest, ConstantOperationsAnswerByTablePosition) {
  TestAllocator allocator;
  VORN::Module::Interface* module = library.init(&allocator);
  ASSERT_NE(module, nullptr);
  // Twice each, before any database was loaded.
  for (int round = 0; round < 2; ++round) {
    for (size_t position : {1, 2, 3, 4, 10}) {
      EXPECT_TRUE(callAtPosition<bool>(module, position)) << "position " << position;
    }
    callAtPosition<void>(module, 5);
    EXPECT_EQ(callAtPosition<uint32_t>(module, 8), 0u);
    EXPECT_EQ(callAtPosition<uint32_t>(module, 13), 0u);
    EXPECT_FALSE(callAtPosition<bool>(module, 14));
    // Without a host list or container nothing else is read at 11 and 12 here; they are
    // covered with real containers in the statistics tests.
  }
  const auto* types = callAtPosition<const uint32_t*>(module, 7);
  EXPECT_EQ(types, callAtPosition<const uint32_t*>(module, 7));
  EXPECT_EQ(types, module->GetMessageTypes());
  std::vector<uint32_t> listed;
  for (const uint32_t* type = types; *type != VORN::Module::kMessageTypesEnd; ++type) {
    listed.push_back(*type);
  }
  EXPECT_EQ(listed, (std::vector<uint32_t>{163, 162}));

  // Position 0 with no message, position 6 and 9 with their arguments, by position as well.
  EXPECT_FALSE(callAtPosition<bool>(module, 0, static_cast<const void*>(nullptr)));
  EXPECT_FALSE(callAtPosition<bool>(module, 6, "folder that does not exist"));
  TestModuleHost host("folder that does not exist");
  EXPECT_FALSE(callAtPosition<bool>(module, 9, static_cast<VORN::ModuleHost*>(&host)));
  EXPECT_EQ(host.calls, 1);

  // The deleting destructor, as a host that only knows positions deletes the object.
  EXPECT_EQ(callAtPosition<void*>(module, kDeletingDestructorPosition, uint32_t{1}),
            static_cast<void*>(module));
  EXPECT_EQ(allocator.freed().back(), static_cast<void*>(module));
  EXPECT_EQ(allocator.liveBlocks(), 0u);
  library.uninit();
}

// Position 15 is one slot taking the flags of a host built with the platform's C++ toolchain:
// bit 0 frees the storage, without it the object is destroyed (its engine emptied) and the
// storage stays the host's to free.
TEST_F(ShellModuleTest, DeletingDestructorFreesOnlyWhenAsked) {
  TestAllocator allocator;
  TempFolder temp;
  writeDatabase(temp.path(), {{"example.com", 1}});
  for (const uint32_t flags : {0u, 1u}) {
    VORN::Module::Interface* module = library.init(&allocator);
    ASSERT_NE(module, nullptr);
    ASSERT_TRUE(module->ReloadDatabase(temp.path().c_str()));
    ASSERT_GT(allocator.liveBlocks(), 1u);
    const uint64_t freesBefore = allocator.frees();
    const size_t freedBefore = allocator.freed().size();
    EXPECT_EQ(callAtPosition<void*>(module, kDeletingDestructorPosition, flags),
              static_cast<void*>(module));
    const std::vector<void*> freed = allocator.freed();
    const auto objectFrees = std::count(freed.begin() + static_cast<std::ptrdiff_t>(freedBefore),
                                        freed.end(), static_cast<void*>(module));
    if (flags == 0) {
      EXPECT_GT(allocator.frees(), freesBefore);  // the engine's database went back
      EXPECT_EQ(objectFrees, 0);
      EXPECT_EQ(allocator.liveBlocks(), 1u);
      EXPECT_TRUE(allocator.owns(module));
      uint64_t zero = 0;
      allocator.Free(module, zero);  // the host's own storage, as after a placement destruction
    } else {
      EXPECT_EQ(objectFrees, 1);
      EXPECT_EQ(allocator.liveBlocks(), 0u);
    }
    library.uninit();
  }
}

// A host deleting the object reaches only positions 0 to 15: a copy of the table ending in a
// trap at position 16 serves the whole life of the object.
int trapCalls = 0;
void trapAtPosition16(void*) { ++trapCalls; }

TEST_F(ShellModuleTest, HostsBuiltHereNeverReachPosition16) {
  TestAllocator allocator;
  VORN::Module::Interface* module = library.init(&allocator);
  ASSERT_NE(module, nullptr);
  void** table;
  std::memcpy(&table, static_cast<const void*>(module), sizeof table);
  // The two words before the table (offset to top, type information) come along, so the
  // object keeps its dynamic type for whoever asks.
  constexpr size_t kHeader = 2;
  void* copy[kHeader + kTableSize + 1];
  std::copy(table - kHeader, table + kTableSize, copy);
  void (*trap)(void*) = &trapAtPosition16;
  std::memcpy(&copy[kHeader + kTableSize], &trap, sizeof trap);
  void** copyAddress = copy + kHeader;
  std::memcpy(static_cast<void*>(module), &copyAddress, sizeof copyAddress);

  CheckOutputs outputs;
  EXPECT_TRUE(module->ProcessMessage(MessageBuffer(163, outputs, "example.com").get()));
  VORN::Module::destroyModule(module);
  EXPECT_EQ(trapCalls, 0);
  EXPECT_EQ(allocator.liveBlocks(), 0u);
  const std::vector<void*> freed = allocator.freed();
  EXPECT_EQ(std::count(freed.begin(), freed.end(), static_cast<void*>(module)), 1);
  library.uninit();
}

// Hosts may attach from several threads at once; the stored host pointer is written
// atomically (a plain store is a data race the thread sanitizer reports).
TEST_F(ShellModuleTest, ConcurrentAttachHostCallsDoNotRace) {
  TestAllocator allocator;
  VORN::Module::Interface* module = library.init(&allocator);
  ASSERT_NE(module, nullptr);
  TempFolder temp;
  writeDatabase(temp.path(), {{"example.com", 1}});
  constexpr int kThreads = 8;
  std::vector<std::unique_ptr<TestModuleHost>> hosts;
  for (int i = 0; i < kThreads; ++i) hosts.push_back(std::make_unique<TestModuleHost>(temp.path()));
  std::atomic<int> ready{0};
  std::atomic<int> loaded{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int round = 0; round < 20; ++round) {
        if (module->AttachHost(hosts[static_cast<size_t>(i)].get())) loaded.fetch_add(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(loaded.load(), kThreads * 20);
  for (const auto& host : hosts) EXPECT_EQ(host->calls, 20);
  VORN::Module::destroyModule(module);
  library.uninit();
  EXPECT_EQ(allocator.liveBlocks(), 0u);
}

TEST_F(ShellModuleTest, ObjectsAreIndependent) {
  TestAllocator allocator;
  VORN::Module::Interface* a = library.init(&allocator);
  VORN::Module::Interface* b = library.init(&allocator);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  TempFolder temp;
  writeDatabase(temp.path(), {{"example.com", 1}});
  ASSERT_TRUE(a->ReloadDatabase(temp.path().c_str()));
  CheckOutputs inA;
  CheckOutputs inB;
  EXPECT_TRUE(a->ProcessMessage(MessageBuffer(163, inA, "example.com").get()));
  EXPECT_TRUE(b->ProcessMessage(MessageBuffer(163, inB, "example.com").get()));
  EXPECT_EQ(inA.resultKind, 1u);
  EXPECT_EQ(inB.resultKind, 4u);  // b still has the empty database
  VORN::Module::destroyModule(a);
  VORN::Module::destroyModule(b);
  library.uninit();
  EXPECT_EQ(allocator.liveBlocks(), 0u);
}

}  // namespace
}  // namespace urlskip::testing_support
