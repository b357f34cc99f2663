/*
 * Checks how the platform's own error codes become I/O errors: ioErrorFromSystem builds the whole
 * error, and ioFailureClassOfSystemError gives the class alone. The codes are errno values outside
 * Windows and Win32 error codes on Windows, so each platform compiles its own set of tests.
 * Outside Windows the rendered text is compared whole, on Windows only its stable parts.
 */
#include "src/port/os_error.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace urlskip {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

std::string textOf(const LookupError& error) {
  InlineText<256> text;
  appendLookupErrorText(error, text);
  return std::string(text.view());
}

#ifndef _WIN32
TEST(OsErrorTest, SystemErrorsCarryTheSystemsMessage) {
  // Outside Windows the result reads the same as the one IoError::fromErrno gives for the same
  // errno value.
  EXPECT_EQ(textOf(LookupError::io(ioErrorFromSystem(ENOENT))),
            "Io(Os { code: 2, kind: NotFound, message: \"No such file or directory\" })");
  EXPECT_EQ(textOf(LookupError::io(ioErrorFromSystem(EACCES))),
            "Io(Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" })");
}

TEST(OsErrorTest, ErrnoMapsToExpectedClasses) {
  EXPECT_EQ(ioFailureClassOfSystemError(ENOENT), IoFailureClass::NotFound);
  EXPECT_EQ(ioFailureClassOfSystemError(EACCES), IoFailureClass::PermissionDenied);
  EXPECT_EQ(ioFailureClassOfSystemError(EPERM), IoFailureClass::PermissionDenied);
  EXPECT_EQ(ioFailureClassOfSystemError(EINTR), IoFailureClass::Interrupted);
  EXPECT_EQ(ioFailureClassOfSystemError(EINVAL), IoFailureClass::InvalidInput);
  EXPECT_EQ(ioFailureClassOfSystemError(EISDIR), IoFailureClass::IsADirectory);
  EXPECT_EQ(ioFailureClassOfSystemError(ENOTDIR), IoFailureClass::NotADirectory);
  EXPECT_EQ(ioFailureClassOfSystemError(9999), IoFailureClass::Uncategorized);
}
#else
// The system's texts differ between Windows versions, languages and Wine, so only their frame
// is fixed: the code, the class, and a message without the system's trailing line end.
TEST(OsErrorTest, SystemErrorsCarryTheSystemsMessage) {
  const std::string notFound = textOf(LookupError::io(ioErrorFromSystem(ERROR_FILE_NOT_FOUND)));
  EXPECT_THAT(notFound, StartsWith("Io(Os { code: 2, kind: NotFound, message: \""));
  EXPECT_THAT(notFound, EndsWith("\" })"));
  EXPECT_THAT(notFound, Not(HasSubstr("\r")));
  EXPECT_THAT(notFound, Not(HasSubstr("\n")));
  // The frame with an empty message is the shortest possible text, so a longer one proves that the
  // system supplied a message.
  EXPECT_GT(notFound.size(),
            std::string("Io(Os { code: 2, kind: NotFound, message: \"\" })").size());
  EXPECT_THAT(textOf(LookupError::io(ioErrorFromSystem(ERROR_ACCESS_DENIED))),
              StartsWith("Io(Os { code: 5, kind: PermissionDenied, message: \""));
}

TEST(OsErrorTest, SystemErrorCodesMapToExpectedClasses) {
  // A missing file (2) and a missing folder on the way to it (3) are separate system codes but one
  // class.
  EXPECT_EQ(ioFailureClassOfSystemError(ERROR_FILE_NOT_FOUND), IoFailureClass::NotFound);
  EXPECT_EQ(ioFailureClassOfSystemError(ERROR_PATH_NOT_FOUND), IoFailureClass::NotFound);
  EXPECT_EQ(ioFailureClassOfSystemError(ERROR_ACCESS_DENIED), IoFailureClass::PermissionDenied);
  // A file that another handle holds without sharing counts as denied access.
  EXPECT_EQ(ioFailureClassOfSystemError(ERROR_SHARING_VIOLATION), IoFailureClass::PermissionDenied);
  EXPECT_EQ(ioFailureClassOfSystemError(ERROR_INVALID_NAME), IoFailureClass::InvalidFilename);
  // MultiByteToWideChar reports this code for malformed UTF-8 in strict mode, so a badly encoded
  // path counts as invalid input.
  EXPECT_EQ(ioFailureClassOfSystemError(ERROR_NO_UNICODE_TRANSLATION),
            IoFailureClass::InvalidInput);
  EXPECT_EQ(ioFailureClassOfSystemError(ERROR_BAD_FILE_TYPE), IoFailureClass::Unsupported);
  EXPECT_EQ(ioFailureClassOfSystemError(ERROR_DIRECTORY), IoFailureClass::NotADirectory);
  EXPECT_EQ(ioFailureClassOfSystemError(99999), IoFailureClass::Uncategorized);
}

TEST(OsErrorTest, UnknownCodesStillGiveAText) {
  // 0x7FFFFFF0 is 2147483632, which still fits a signed 32-bit integer and prints without a minus
  // sign. Only the start is compared, as the message for such a code is left open.
  EXPECT_THAT(textOf(LookupError::io(ioErrorFromSystem(0x7FFFFFF0))),
              StartsWith("Io(Os { code: 2147483632, kind: Uncategorized, message: \""));
}
#endif

}  // namespace
}  // namespace urlskip
