// The Windows platform layer against the real system: CreateFileW's sharing, what it refuses
// to read (named pipes, devices), UTF-8 folder names, system errors and handle ownership. The
// POSIX variants of these tests are in tests/db/parser_test.cc.
#include "src/port/platform_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "src/db/parser.h"
#include "src/port/os_error.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_folder.h"
#include "tools/dbtools/database_encoder.h"
#include "tools/dbtools/raw_database.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace urlskip {
namespace {

using testing_support::LogCapture;
using testing_support::TempFolder;

// Builds a valid database file in memory with 3000 entries. Multiplying the index by an odd
// constant modulo 2^64 spreads the keys and cannot produce the same key twice.
std::vector<uint8_t> smallDatabaseFile() {
  dbtools::RawDatabase raw;
  for (uint32_t i = 0; i < 3000; ++i) raw.entries.push_back({uint64_t{i} * 0x9E3779B97F4A7C15u, i});
  // The products wrap around, so index order is not key order: index 2 gives a key starting
  // 0x3C6E, below the 0x9E37 of index 1.
  dbtools::sortEntriesByKey(raw.entries);
  raw.categoryCombinations = {1, 2, 3};
  raw.combinationOffsets = {0, 1};
  return dbtools::encodeDatabaseFile(raw);
}

// Reads the Windows code out of an error. The checks are EXPECT because ASSERT cannot be used in a
// function that returns a value; after a mismatch the caller still goes on to compare the code.
DWORD systemCodeOf(const LookupError& error) {
  EXPECT_EQ(error.kind(), LookupErrorKind::Io);
  EXPECT_EQ(error.io().form, IoForm::SystemError);
  return static_cast<DWORD>(error.io().code);
}

// Converts in two calls: the first has no output buffer and only returns the number of UTF-16
// units, the second fills the string. The length is passed explicitly, so the count includes no
// terminator. Empty input gives an empty string.
std::wstring wide(const std::string& utf8) {
  const int needed =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(needed), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), needed);
  return out;
}

// GetHandleInformation fails for a closed handle. Ask right after the close, since Windows may
// give the same value to a handle opened later.
bool handleIsOpen(PlatformFile::NativeHandle handle) {
  DWORD flags = 0;
  return GetHandleInformation(reinterpret_cast<HANDLE>(handle), &flags) != 0;
}

TEST(WindowsPlatformFileTest, OpenFailuresCarryTheSystemError) {
  // Here the folder itself is missing, which Windows reports with another code than a missing file
  // in an existing folder, the next case.
  auto missing = PlatformFile::openForReading("no-such-folder\\prsm.db");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(systemCodeOf(missing.error()), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(missing.error().io().failureClass, IoFailureClass::NotFound);

  TempFolder temp;
  auto noFile = PlatformFile::openForReading(temp.file("prsm.db"));
  ASSERT_FALSE(noFile.ok());
  EXPECT_EQ(systemCodeOf(noFile.error()), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  // A folder cannot be opened as a file at all (unlike POSIX, where the first read fails).
  auto folder = PlatformFile::openForReading(temp.path());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(systemCodeOf(folder.error()), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  // Text that is not UTF-8, or holds a NUL, names no file.
  auto notUtf8 = PlatformFile::openForReading("bad\xff.db");
  ASSERT_FALSE(notUtf8.ok());
  EXPECT_EQ(notUtf8.error().io().failureClass, IoFailureClass::InvalidInput);
  // The explicit length of 9 keeps the NUL at index 7 and the x behind it. Without it the view
  // would end at prsm.db and the NUL would never reach the open.
  auto withNul = PlatformFile::openForReading(std::string_view("prsm.db\0x", 9));
  ASSERT_FALSE(withNul.ok());
  EXPECT_EQ(systemCodeOf(withNul.error()), static_cast<DWORD>(ERROR_INVALID_NAME));
}

TEST(WindowsPlatformFileTest, OthersMayWriteAndDeleteTheFileWhileItIsRead) {
  TempFolder temp;
  const std::vector<uint8_t> bytes = smallDatabaseFile();
  temp.writeFile("prsm.db", bytes);
  auto file = PlatformFile::openForReading(temp.file("prsm.db"));
  ASSERT_TRUE(file.ok());
  uint64_t remaining = 0;
  ASSERT_TRUE(file->remainingSize(&remaining));
  EXPECT_EQ(remaining, bytes.size());

  const std::wstring path = wide(temp.file("prsm.db"));
  // Sharing is checked in both directions: the reader's handle must permit writing, and this one
  // must permit reading because the file is already open for that.
  HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(writer, INVALID_HANDLE_VALUE) << GetLastError();
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  // Deleting it goes through while it is open; the open handle still reads the old bytes.
  EXPECT_TRUE(DeleteFileW(path.c_str())) << GetLastError();
  auto db = parseDatabase(std::move(file).value());
  EXPECT_TRUE(db.ok());
}

TEST(WindowsPlatformFileTest, FolderNamesAreUtf8) {
  TempFolder temp;
  // The name mixes a two-byte and two three-byte UTF-8 sequences. The literal is split because a
  // hex escape takes in every hex digit after it, so the e of "es" would become part of \xa9.
  const std::string folder = temp.path() +
                             "/donn\xc3\xa9"
                             "es-\xe6\x95\xb0\xe6\x8d\xae";
  ASSERT_TRUE(CreateDirectoryW(wide(folder).c_str(), nullptr)) << GetLastError();
  const std::vector<uint8_t> bytes = smallDatabaseFile();
  // The file is created under its UTF-16 name, so openForReading finds it only if it decodes the
  // path as UTF-8.
  HANDLE out = CreateFileW(wide(folder + "\\prsm.db").c_str(), GENERIC_WRITE, 0, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  // The handle was opened with share mode 0, so the file cannot be opened for reading until it is
  // closed.
  CloseHandle(out);
  auto file = PlatformFile::openForReading(folder + "\\prsm.db");
  ASSERT_TRUE(file.ok());
  EXPECT_TRUE(parseDatabase(std::move(file).value()).ok());
}

// A named pipe called prsm.db: the open connects at once, and the handle is closed again
// before anything is read, so the load neither blocks nor consumes what the server sends.
TEST(WindowsPlatformFileTest, NamedPipesAndDevicesAreRefusedBeforeReading) {
  // Pipe names are shared by the whole system; the random number keeps test runs at the same time
  // apart.
  const std::string name =
      "\\\\.\\pipe\\urlskip-test-" + std::to_string(std::random_device()()) + "\\prsm.db";
  // An outbound pipe gives the client read access, which is what the open asks for. A client can
  // connect as soon as the instance exists, so the server needs no waiting thread.
  HANDLE server = CreateNamedPipeW(wide(name).c_str(), PIPE_ACCESS_OUTBOUND,
                                   PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE) << GetLastError();
  auto pipe = PlatformFile::openForReading(name);
  ASSERT_FALSE(pipe.ok());
  EXPECT_EQ(pipe.error(), LookupError::io(IoError::notRegularFile()));
  CloseHandle(server);

  // Windows resolves both the device path and the bare name to the same null device, so neither
  // spelling may get through.
  for (const char* device : {"\\\\.\\NUL", "NUL"}) {
    auto opened = PlatformFile::openForReading(device);
    ASSERT_FALSE(opened.ok()) << device;
    EXPECT_EQ(opened.error(), LookupError::io(IoError::notRegularFile())) << device;
  }
  // Without a console the system itself refuses; with one, the handle is refused.
  auto console = PlatformFile::openForReading("CONIN$");
  ASSERT_FALSE(console.ok());
  // The two ways to be refused give different errors, so only the kind they share is compared.
  EXPECT_EQ(console.error().kind(), LookupErrorKind::Io);
}

TEST(WindowsPlatformFileTest, ReadsFromAnonymousPipes) {
  const std::vector<uint8_t> bytes = smallDatabaseFile();
  // The second round holds back the last byte, and the parser must notice that the stream ended
  // too early.
  for (const size_t length : {bytes.size(), bytes.size() - 1}) {
    HANDLE readEnd, writeEnd;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
    // A pipe buffers only a limited amount, so writing everything before parsing could block for
    // ever with nobody reading.
    std::thread writer([&] {
      size_t written = 0;
      while (written < length) {
        DWORD put = 0;
        // Writing fails once the read end is closed, so the thread also ends if the parser gives
        // up early.
        if (!WriteFile(writeEnd, bytes.data() + written, static_cast<DWORD>(length - written), &put,
                       nullptr)) {
          break;
        }
        written += put;
      }
      // Closing the write end is what the reader sees as end of file; without it the short round
      // would wait for the missing byte.
      CloseHandle(writeEnd);
    });
    LogCapture log;
    auto db = parseDatabase(PlatformFile(reinterpret_cast<PlatformFile::NativeHandle>(readEnd)));
    writer.join();
    EXPECT_EQ(db.ok(), length == bytes.size());
    log.take();
  }
}

TEST(WindowsPlatformFileTest, TheParserClosesTheHandleOnEveryPath) {
  TempFolder temp;
  const std::vector<uint8_t> good = smallDatabaseFile();
  std::vector<uint8_t> badMagic = good;
  badMagic[0] = 'X';
  LogCapture log;
  // The inputs are the whole file, one with its first byte changed and one cut to 40 bytes. The
  // parse result is ignored, as only the handle matters here.
  for (const std::vector<uint8_t>& bytes :
       {good, badMagic, std::vector<uint8_t>(good.begin(), good.begin() + 40)}) {
    temp.writeFile("prsm.db", bytes);
    auto file = PlatformFile::openForReading(temp.file("prsm.db"));
    ASSERT_TRUE(file.ok());
    // The raw value is noted before the file is moved away, so it can still be asked about after
    // the parser is done.
    const PlatformFile::NativeHandle handle = file->nativeHandle();
    ASSERT_TRUE(handleIsOpen(handle));
    (void)parseDatabase(std::move(file).value());
    EXPECT_FALSE(handleIsOpen(handle));
  }
  log.take();
}

}  // namespace
}  // namespace urlskip
#endif  // defined(_WIN32)
