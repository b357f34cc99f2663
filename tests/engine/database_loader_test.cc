/*
 * Tests how the database path is built from a folder, and how loadDatabase either replaces the
 * engine's current database or leaves it in place. The fixture first loads a file that gives
 * example.com the value 7, so later lookups show which database is current. After a failed load
 * the answer must still be 7, while each successful load that has to be told apart brings a
 * different number. Lookups go through a snapshot, the same route that one test holds open across
 * a load.
 */
#include "src/engine/database_loader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "src/engine/lookup_engine.h"
#include "src/engine/shared_database.h"
#include "src/engine/url_lookup.h"
#include "src/port/os_error.h"
#include "src/port/path_join.h"
#include "tests/support/engine_fixtures.h"
#include "tests/support/hostile_files.h"
#include "tests/support/log_capture.h"

namespace urlskip {
namespace {

using testing_support::databaseFileBytes;
using testing_support::EngineHolder;
using testing_support::LogCapture;
using testing_support::TempFolder;
using testing_support::writeDatabase;

// Copies the joined text into a std::string before returning, because the view refers to the local
// buffer.
std::string joined(void (*join)(std::string_view, TextBuffer&), std::string_view folder) {
  InlineText<16> out;  // small on purpose: long folders move to the heap
  join(folder, out);
  return std::string(out.view());
}

// Either kind of slash at the end counts as a separator, so none is added after "C:/data/" in
// either spelling. A missing one is always a backslash, even in "C:/data", and an empty folder
// gets none, which keeps the path relative.
TEST(DatabasePathTest, WindowsRuleAppendsABackslash) {
  const struct {
    const char* folder;
    const char* path;
  } cases[] = {
      {"C:\\data", "C:\\data\\prsm.db"},
      {"C:\\data\\", "C:\\data\\prsm.db"},
      {"C:\\data/", "C:\\data/prsm.db"},
      {"C:/data", "C:/data\\prsm.db"},
      {"", "prsm.db"},
  };
  for (const auto& c : cases) EXPECT_EQ(joined(joinDatabasePathWindows, c.folder), c.path);
}

// Only a forward slash counts as a closing separator here. The root "/" is not doubled, and the
// empty folder gives "prsm.db" rather than "/prsm.db", which would name a file in the root
// directory.
TEST(DatabasePathTest, PosixRuleAppendsASlash) {
  const struct {
    const char* folder;
    const char* path;
  } cases[] = {
      {"/var/lib/urlskip", "/var/lib/urlskip/prsm.db"},
      {"/var/lib/urlskip/", "/var/lib/urlskip/prsm.db"},
      {"data", "data/prsm.db"},
      {"data\\", "data\\/prsm.db"},  // a backslash is an ordinary character here
      {"/", "/prsm.db"},
      {"", "prsm.db"},
  };
  for (const auto& c : cases) EXPECT_EQ(joined(joinDatabasePathPosix, c.folder), c.path);
#if defined(_WIN32)
  EXPECT_EQ(joined(joinDatabasePath, "data"), "data\\prsm.db");  // the platform's rule
#else
  EXPECT_EQ(joined(joinDatabasePath, "data"), "data/prsm.db");  // the platform's rule
#endif
}

// The value of a name in the engine's current database (0 when it is missing).
uint32_t valueOf(LookupEngine& engine, const char* name) {
  // Kept in a named local so that the snapshot outlives the search made in its database.
  const DatabaseSnapshot snapshot = acquireSnapshot(engine);
  const Result<uint32_t> value = snapshot.database().findDomain(name);
  // Because 0 stands for a missing name, the databases in these tests use nonzero values.
  return value.ok() ? *value : 0;
}

class DatabaseLoaderTest : public ::testing::Test {
 protected:
  // The lookup of 7 is asserted here because the tests of failed loads rest on it: "still 7"
  // proves nothing unless 7 was there before.
  void SetUp() override {
    writeDatabase(good_, {{"example.com", 7}});
    ASSERT_TRUE(loadDatabase(*engine_, good_.path()).ok());
    ASSERT_EQ(valueOf(*engine_, "example.com"), 7u);
  }

  TempFolder good_;
  EngineHolder engine_;
  // Declared last, so capturing starts after the engine is created and stops before it is
  // destroyed.
  LogCapture capture_;
};

TEST_F(DatabaseLoaderTest, FolderWithoutTheFileFailsWithTheSystemError) {
  TempFolder empty;
  // The first folder exists but lacks the file, the second does not exist at all. POSIX gives one
  // code for both and Windows two, so the failure class is the check that is the same everywhere.
  for (const std::string& folder : {empty.path(), empty.path() + "/missing"}) {
    const Status status = loadDatabase(*engine_, folder);
    ASSERT_FALSE(status.ok());
    ASSERT_EQ(status.error().kind(), LookupErrorKind::Io);
    EXPECT_EQ(status.error().io().form, IoForm::SystemError);
#if defined(_WIN32)
    // ERROR_FILE_NOT_FOUND for the file, ERROR_PATH_NOT_FOUND for the missing folder.
    EXPECT_EQ(status.error().io().code, folder == empty.path() ? 2 : 3);
#else
    EXPECT_EQ(status.error().io().code, ENOENT);
#endif
    EXPECT_EQ(status.error().io().failureClass, IoFailureClass::NotFound);
  }
  EXPECT_EQ(valueOf(*engine_, "example.com"), 7u);
  EXPECT_TRUE(capture_.take().empty());  // the loader itself writes no record
}

// The damaged files derive from a database where example.com is 9, so a partly accepted file could
// not pass for the fixture's 7.
TEST_F(DatabaseLoaderTest, DamagedFileLeavesTheGoodDatabase) {
  std::vector<uint8_t> bytes = databaseFileBytes({{"example.com", 9}});
  TempFolder damaged;
  const struct {
    const char* what;
    std::vector<uint8_t> contents;
  } cases[] = {
      {"truncated in its headers", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 10)},
      {"truncated in its payload", std::vector<uint8_t>(bytes.begin(), bytes.end() - 3)},
      {"empty", {}},
      {"not a database", std::vector<uint8_t>(64, 'x')},
  };
  for (const auto& c : cases) {
    // Each case overwrites the same file, so the folder and path stay equal and only the contents
    // differ.
    damaged.writeFile("prsm.db", c.contents);
    EXPECT_FALSE(loadDatabase(*engine_, damaged.path()).ok()) << c.what;
    EXPECT_EQ(valueOf(*engine_, "example.com"), 7u) << c.what;
  }
  // The same file, whole, is accepted.
  damaged.writeFile("prsm.db", bytes);
  // Loading the undamaged bytes shows that the refusals above came from the damage and not from
  // the way the file was made.
  EXPECT_TRUE(loadDatabase(*engine_, damaged.path()).ok());
  EXPECT_EQ(valueOf(*engine_, "example.com"), 9u);
}

// FIFOs and sockets; the Windows counterpart (named pipes, devices) is in
// tests/port/platform_file_test.cc.
#if !defined(_WIN32)
std::string errorText(const LookupError& error) {
  InlineText<256> text;
  appendLookupErrorText(error, text);
  return std::string(text.view());
}

// Puts something other than a regular file under the database's name. Opening a FIFO for reading
// normally waits for a writer, so a loader that simply opened the path could hang; the test
// therefore checks for blocking as well as for the exact error.
TEST_F(DatabaseLoaderTest, WhatIsNotARegularFileIsRefusedWithoutBlocking) {
  TempFolder root;
  const std::string notRegular =
      "Io(Error { kind: InvalidInput, message: \"not a regular file\" })";
  const std::string fifoFolder = root.sub("fifo");
  ASSERT_TRUE(testing_support::makeFifo(fifoFolder + "/prsm.db"));
  const std::string zeroFolder = root.sub("zero");
  // Reading /dev/zero never reaches an end, so a loader that read until end of file would not
  // finish. The link also shows that the target's type decides, not the link's.
  ASSERT_EQ(::symlink("/dev/zero", (zeroFolder + "/prsm.db").c_str()), 0);
  const std::string directoryFolder = root.sub("directory");
  // A directory under the file's name is expected to give the system's EISDIR, not the "not a
  // regular file" error.
  root.sub("directory/prsm.db");
  const std::string danglingFolder = root.sub("dangling");
  // The relative target is resolved in the link's own folder, where nothing is called "gone", so
  // the load reports ENOENT as if the file were absent.
  ASSERT_EQ(::symlink("gone", (danglingFolder + "/prsm.db").c_str()), 0);
  const std::string socketFolder = root.sub("socket");
  const int socket = testing_support::bindUnixSocket(socketFolder + "/prsm.db");
  ASSERT_GE(socket, 0);

  const struct {
    std::string folder;
    LookupError error;
  } cases[] = {
      {fifoFolder, LookupError::io(IoError::notRegularFile())},
      {zeroFolder, LookupError::io(IoError::notRegularFile())},
      {socketFolder, LookupError::io(IoError::notRegularFile())},
      {directoryFolder, LookupError::io(ioErrorFromSystem(EISDIR))},
      {danglingFolder, LookupError::io(ioErrorFromSystem(ENOENT))},
  };
  for (const auto& c : cases) {
    // Set up before the load, with a limit of two seconds, so that a blocked open ends in a failed
    // expectation instead of a hung test. It must be told that the load is done before its verdict
    // is read.
    testing_support::FifoReleaser releaser(fifoFolder + "/prsm.db", std::chrono::seconds(2));
    const Status status = loadDatabase(*engine_, c.folder);
    releaser.done();
    EXPECT_FALSE(releaser.hadToRelease()) << c.folder << ": the load blocked";
    ASSERT_FALSE(status.ok()) << c.folder;
    EXPECT_EQ(status.error(), c.error) << c.folder << ": " << errorText(status.error());
    EXPECT_EQ(valueOf(*engine_, "example.com"), 7u) << c.folder;
  }
  ::close(socket);
  // Pins the wording too, since the loop compares error values and prints the text only on
  // failure.
  EXPECT_EQ(errorText(LookupError::io(IoError::notRegularFile())), notRegular);
}
#endif  // !defined(_WIN32)

TEST_F(DatabaseLoaderTest, LoadingTwiceReplacesAndKeepsTheCount) {
  LookupResult result;
  (void)lookupUrl(*engine_, "www.google.com", result);
  // These pointers are only compared, never followed, because a load may free the database it
  // replaces. The last one is not compared with the first, whose address might be in use again by
  // then.
  const SharedDatabase* before = (*engine_).currentDatabase.load();
  ASSERT_TRUE(loadDatabase(*engine_, good_.path()).ok());
  const SharedDatabase* once = (*engine_).currentDatabase.load();
  ASSERT_TRUE(loadDatabase(*engine_, good_.path() + "/").ok());
  EXPECT_NE(once, before);
  EXPECT_NE((*engine_).currentDatabase.load(), once);
  EXPECT_EQ(valueOf(*engine_, "example.com"), 7u);
  EXPECT_EQ(takeTrackedCount(*engine_), 1u);
}

TEST_F(DatabaseLoaderTest, EmptyFolderTextOpensTheFileInTheCurrentDirectory) {
  TempFolder here;
  writeDatabase(here, {{"example.com", 11}});
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(here.path());
  const Status status = loadDatabase(*engine_, "");
  // The current directory belongs to the whole process, so it is restored before the assertion,
  // which could otherwise leave the test early and affect later ones.
  std::filesystem::current_path(previous);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(valueOf(*engine_, "example.com"), 11u);
}

TEST_F(DatabaseLoaderTest, CheckHoldingASnapshotKeepsTheOldAnswer) {
  DatabaseSnapshot during = acquireSnapshot(*engine_);
  TempFolder next;
  writeDatabase(next, {{"example.com", 8}});
  ASSERT_TRUE(loadDatabase(*engine_, next.path()).ok());
  // The engine already holds the database with 8, but the snapshot taken before the load must keep
  // its own database alive and still answer 7.
  EXPECT_EQ(*during.database().findDomain("example.com"), 7u);
  during.release();
  EXPECT_EQ(valueOf(*engine_, "example.com"), 8u);
}

// Each step adds 19 characters until the folder has at least 400. Many short names are used
// because common file systems limit a single name to 255 bytes. A path cut short would not lead to
// the copied file.
TEST_F(DatabaseLoaderTest, LongFolderTextIsJoinedWhole) {
  TempFolder base;
  std::string folder = base.path();
  while (folder.size() < 400) folder += "/deeper-folder-name";
  std::filesystem::create_directories(folder);
  // Rewrites the fixture's file on disk only; the engine keeps answering 7 until the copy in the
  // long folder is loaded, so 12 proves which file was read.
  writeDatabase(good_, {{"example.com", 12}});
  std::filesystem::copy_file(good_.file("prsm.db"), folder + "/prsm.db");
  ASSERT_TRUE(loadDatabase(*engine_, folder).ok());
  EXPECT_EQ(valueOf(*engine_, "example.com"), 12u);
}

}  // namespace
}  // namespace urlskip
