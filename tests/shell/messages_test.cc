// URL check messages, reloads and AttachHost through the loaded module, with the records the
// host log receives.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/shell_test_host.h"

namespace urlskip::testing_support {
namespace {

using Pellox::Log::Record;

// Creates a module on its own allocator and writes a two-entry database, but does not load it.
// Each test loads it when needed, so the state before any load can be tested too.
class ShellMessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const ModuleLibrary& library = ModuleLibrary::get();
    ASSERT_NE(library.init, nullptr);
    module = library.init(&allocator);
    ASSERT_NE(module, nullptr);
    writeDatabase(temp.path(), {{"example.com", 1}, {"example.org", 2}});
  }
  void TearDown() override {
    // The module is destroyed before the library is shut down. The allocator is a fixture member
    // and outlives both, so it is still there for the last frees.
    VORN::Module::destroyModule(module);
    ModuleLibrary::get().uninit();
  }

  // Refills the outputs before sending, so that untouched() afterwards speaks about this call
  // alone. The temporary message lives until the end of the full expression and thus through
  // ProcessMessage.
  bool check(std::string_view url, CheckOutputs& outputs, uint32_t code = 163) {
    outputs.fill();
    return module->ProcessMessage(MessageBuffer(code, outputs, url).get());
  }

  static bool isRelease(const Record& record, uint32_t line, uint32_t message) {
    return record.kind == Record::Kind::Release && record.line == line && record.message == message;
  }

  TestAllocator allocator;
  TempFolder temp;
  RecordSink sink;
  VORN::Module::Interface* module = nullptr;
};

TEST_F(ShellMessagesTest, CheckWritesAllSevenOutputsFromTheLookup) {
  ASSERT_TRUE(module->ReloadDatabase(temp.path().c_str()));
  // Drops the records of the load, so the empty sink at the end speaks for the check alone.
  sink.take();
  CheckOutputs outputs;
  EXPECT_TRUE(check("https://www.Example.com/path", outputs));
  // The entry's value 1 selects the categories 1 and 5, so the mask is 2 + 32 = 34. The www
  // prefix, the capital letter and the path do not hinder the match.
  EXPECT_EQ(outputs.categoryMaskLow, (1u << 1) | (1u << 5));
  EXPECT_EQ(outputs.categoryMaskHigh, 0u);
  EXPECT_EQ(outputs.domainValue, 1u);
  EXPECT_EQ(outputs.resultKind, 1u);  // zero-extended: the upper bytes were overwritten too
  EXPECT_EQ(outputs.valueFlag16, 0u);
  EXPECT_EQ(outputs.reserved0, 0u);
  EXPECT_EQ(outputs.reserved1, 0u);
  EXPECT_TRUE(sink.take().empty());
}

TEST_F(ShellMessagesTest, OnlyTheLowTenBitsOfTheFirstWordAreTheType) {
  ASSERT_TRUE(module->ReloadDatabase(temp.path().c_str()));
  CheckOutputs outputs;
  // 163 + 1024 is 1187, whose low ten bits are again 163. The next call sets all 22 upper bits and
  // must act the same.
  EXPECT_TRUE(check("example.com", outputs, 163 + 1024));
  EXPECT_EQ(outputs.resultKind, 1u);
  EXPECT_TRUE(check("example.com", outputs, 0xFFFFFC00u | 163));
  EXPECT_EQ(outputs.domainValue, 1u);
}

TEST_F(ShellMessagesTest, ForeignTypesAreRejectedWithTheirTypeInARecord) {
  sink.take();
  // 162 is refused here although GetMessageTypes lists it. 1023 is the largest type that ten bits
  // can hold.
  for (const uint32_t type : {162u, 0u, 164u, 1023u}) {
    CheckOutputs outputs;
    EXPECT_FALSE(check("example.com", outputs, type));
    EXPECT_TRUE(outputs.untouched());
    const std::vector<Record> records = sink.take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(isRelease(records[0], 93, 0x3952BC78u));
    EXPECT_EQ(records[0].level, 5u);
    const uint32_t ids[4] = {9, 0xFC12D776u, 0x45DBF538u, 0};
    EXPECT_TRUE(std::equal(ids, ids + 4, records[0].ids));
    EXPECT_EQ(records[0].values, std::vector<uint32_t>({type}));
  }
}

TEST_F(ShellMessagesTest, MissingMessageWritesAReleaseRecordOnlyWhileTheCallbackIsSet) {
  sink.take();
  EXPECT_FALSE(module->ProcessMessage(nullptr));
  std::vector<Record> records = sink.take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(isRelease(records[0], 72, 0xA26F37ECu));
  const uint32_t ids[4] = {9, 0xFC12D776u, 0x45DBF538u, 0xA00669EBu};
  EXPECT_TRUE(std::equal(ids, ids + 4, records[0].ids));
  EXPECT_TRUE(records[0].values.empty());

  // Muting the callback silences release records; the sink would still receive them.
  const Pellox::Log::LogCallback callback = Pellox::Log::fnLogCallback;
  Pellox::Log::fnLogCallback = nullptr;
  EXPECT_FALSE(module->ProcessMessage(nullptr));
  CheckOutputs outputs;
  EXPECT_FALSE(check("x", outputs, 162));
  // The failed reload still makes the core write its text record, so the loop below checks the
  // kind of what arrived and does not expect an empty sink.
  EXPECT_FALSE(module->ReloadDatabase((temp.path() + "/none").c_str()));
  Pellox::Log::fnLogCallback = callback;
  for (const Record& record : sink.take()) EXPECT_EQ(record.kind, Record::Kind::Text);
}

TEST_F(ShellMessagesTest, UrlsThatAreNotUtf8LeaveTheOutputsUntouched) {
  sink.take();
  // Three ways to break UTF-8: a byte that never occurs in it, an overlong form of the slash, and
  // an encoded surrogate (U+D800).
  for (const std::string& url : {std::string("\xFF"), std::string("http://a\xC0\xAF.com"),
                                 std::string("http://\xED\xA0\x80.com")}) {
    CheckOutputs outputs;
    EXPECT_FALSE(check(url, outputs));
    // The refusal comes before any output is written, unlike the empty URL, which fails only after
    // the outputs are set.
    EXPECT_TRUE(outputs.untouched());
    const std::vector<Record> records = sink.take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].kind, Record::Kind::Text);
    EXPECT_EQ(records[0].level, 5u);
    EXPECT_EQ(records[0].file, "src\\public");
    EXPECT_EQ(records[0].line, 68u);
    EXPECT_EQ(records[0].text, "Any { .. }");
  }
}

TEST_F(ShellMessagesTest, ChecksBeforeAnyLoadUseTheEmptyDatabase) {
  CheckOutputs outputs;
  // Finding no entry is not a failure: the call returns true and reports the miss through result
  // kind 4 and a domain value with all bits set.
  EXPECT_TRUE(check("https://example.com", outputs));
  EXPECT_EQ(outputs.resultKind, 4u);
  EXPECT_EQ(outputs.domainValue, 0xFFFFFFFFu);
  EXPECT_EQ(outputs.categoryMaskLow, 0u);
  EXPECT_EQ(outputs.reserved0, 0u);

  // An empty text reaches the core (length 0) and fails there: the outputs are written.
  sink.take();
  // The call returns false, yet the outputs hold the values of a miss with result kind 0, so a
  // caller must look at the return value as well.
  EXPECT_FALSE(check("", outputs));
  EXPECT_FALSE(outputs.untouched());
  EXPECT_EQ(outputs.domainValue, 0xFFFFFFFFu);
  EXPECT_EQ(outputs.resultKind, 0u);
  EXPECT_EQ(outputs.categoryMaskLow, 0u);
  const std::vector<Record> records = sink.take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].line, 89u);
}

TEST_F(ShellMessagesTest, FailedReloadKeepsTheDatabaseAndWritesBothRecords) {
  ASSERT_TRUE(module->ReloadDatabase(temp.path().c_str()));
  sink.take();
  const std::string empty = temp.sub("empty");
  EXPECT_FALSE(module->ReloadDatabase(empty.c_str()));
  const std::vector<Record> records = sink.take();
  // The order is fixed: first the core's text record with the cause, then the shell's release
  // record.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].kind, Record::Kind::Text);
  EXPECT_EQ(records[0].line, 116u);
  // Searching backwards from position 0 can only match at the start, so this is a prefix test. The
  // rest of the text depends on the system.
  EXPECT_EQ(records[0].text.rfind("Io(", 0), 0u) << records[0].text;
  EXPECT_TRUE(isRelease(records[1], 113, 0xA4434BA4u));
  const uint32_t ids[4] = {9, 0xFC12D776u, 0x9A696EAu, 0xBF79FF97u};
  EXPECT_TRUE(std::equal(ids, ids + 4, records[1].ids));

  CheckOutputs outputs;
  EXPECT_TRUE(check("example.com", outputs));
  EXPECT_EQ(outputs.domainValue, 1u);  // still the database loaded first
}

TEST_F(ShellMessagesTest, AttachHostStoresTheHostAndLoadsItsFolder) {
  TestModuleHost good(temp.path());
  EXPECT_TRUE(module->AttachHost(&good));
  // One attach calls the host exactly once.
  EXPECT_EQ(good.calls, 1);
  CheckOutputs outputs;
  EXPECT_TRUE(check("a.example.org", outputs));
  // The subdomain falls back to the example.org entry, whose value 2 selects category 3, so the
  // mask is 8.
  EXPECT_EQ(outputs.categoryMaskLow, 1u << 3);

  // A folder without the file: the core's record only, and the database stays.
  sink.take();
  TestModuleHost bad(temp.sub("nothing-here"));
  EXPECT_FALSE(module->AttachHost(&bad));
  const std::vector<Record> records = sink.take();
  // ReloadDatabase adds a release record to the same failure; AttachHost does not.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].kind, Record::Kind::Text);
  EXPECT_EQ(records[0].line, 116u);
  EXPECT_TRUE(check("a.example.org", outputs));
  EXPECT_EQ(outputs.categoryMaskLow, 1u << 3);
}

TEST_F(ShellMessagesTest, ShortUrlCheckAllocatesNothing) {
  ASSERT_TRUE(module->ReloadDatabase(temp.path().c_str()));
  std::string url = "https://www.example.com/";
  // Pads the 24 characters with 232 more to reach exactly 256.
  url.append(256 - url.size(), 'p');
  ASSERT_EQ(url.size(), 256u);
  CheckOutputs outputs;
  MessageBuffer message(163, outputs, url);
  // This host is not in the database, so the loop covers a miss as well as a hit.
  MessageBuffer shortMessage(163, outputs, "a.example.net");
  EXPECT_TRUE(module->ProcessMessage(message.get()));  // warm-up
  // Counted after the first message, so memory taken once and kept does not matter; the 20
  // messages that follow must leave the count as it is.
  const uint64_t before = allocator.calls();
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(module->ProcessMessage(message.get()));
    EXPECT_TRUE(module->ProcessMessage(shortMessage.get()));
  }
  EXPECT_EQ(allocator.calls(), before);
}

}  // namespace
}  // namespace urlskip::testing_support
