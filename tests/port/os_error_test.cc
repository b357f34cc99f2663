#include "src/port/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace urlskip {
namespace {

std::string textOf(const LookupError& error) {
  InlineText<256> text;
  appendLookupErrorText(error, text);
  return std::string(text.view());
}

#ifndef _WIN32
TEST(OsErrorTest, SystemErrorsCarryTheSystemsMessage) {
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
#endif

}  // namespace
}  // namespace urlskip
