// The module library as a host sees it: its exports, the module object's table of operations,
// where its memory comes from, and the order of Init, deletion and Uninit.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/support/shell_test_host.h"

namespace urlskip::testing_support {
namespace {

// Positions of the module interface's table (the destructor takes 15 and 16).
constexpr size_t kDeletingDestructorPosition = 16;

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
  delete module;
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
  delete module;  // free(), checked by the sanitizer builds
  library.uninit();
}

TEST_F(ShellModuleTest, InitFailsCleanlyWhenTheAllocatorHasNoRoom) {
  for (const TestAllocator::Mode mode : {TestAllocator::Mode::ReturnNull,
                                         TestAllocator::Mode::Throw}) {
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
  delete module;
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
  delete module;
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
  callAtPosition<void>(module, kDeletingDestructorPosition);
  EXPECT_EQ(allocator.freed().back(), static_cast<void*>(module));
  EXPECT_EQ(allocator.liveBlocks(), 0u);
  library.uninit();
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
  delete a;
  delete b;
  library.uninit();
  EXPECT_EQ(allocator.liveBlocks(), 0u);
}

}  // namespace
}  // namespace urlskip::testing_support
