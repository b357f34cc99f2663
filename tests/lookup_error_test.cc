/*
 * Checks the exact text that appendLookupErrorText gives for lookup errors, the numbers behind the
 * error kinds, the mapping from errno to failure classes, and the two states of Result and Status.
 * Errors are built directly or through the LookupError and IoError factories, rendered by textOf
 * and compared as whole strings. A change in spacing, quoting or naming therefore fails a test.
 */
#include "src/lookup_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "src/result.h"

namespace urlskip {
namespace {

// Returns an owned copy, because the buffer is a local that ends with this function.
std::string textOf(const LookupError& error) {
  InlineText<256> text;
  appendLookupErrorText(error, text);
  return std::string(text.view());
}

TEST(LookupErrorTest, KindsWithoutPayloadPrintTheirNameOnly) {
  const struct {
    LookupErrorKind kind;
    const char* text;
    // The numbers are written out because the table has a gap: 1 and 2 belong to the kinds with a
    // payload, which are checked after the loop.
    int number;
  } cases[] = {
      {LookupErrorKind::EmptyUrl, "EmptyUrl", 0},
      {LookupErrorKind::DbNotFound, "DbNotFound", 3},
      {LookupErrorKind::NoMatchingTLD, "NoMatchingTLD", 4},
      {LookupErrorKind::TLDLabelsNotEqual, "TLDLabelsNotEqual", 5},
      {LookupErrorKind::NoDomainCombinationsIDItem, "NoDomainCombinationsIDItem", 6},
      {LookupErrorKind::NoDomainCategoryCombinationItem, "NoDomainCategoryCombinationItem", 7},
      {LookupErrorKind::MissingTldException, "MissingTldException", 8},
      {LookupErrorKind::Unknown, "Unknown", 9},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(textOf(LookupError(c.kind)), c.text);
    EXPECT_EQ(static_cast<int>(c.kind), c.number) << c.text;
  }
  EXPECT_EQ(static_cast<int>(LookupErrorKind::DbInvalidIdSize), 1);
  EXPECT_EQ(static_cast<int>(LookupErrorKind::Io), 2);
}

TEST(LookupErrorTest, InvalidIdSizeCarriesItsNumber) {
  EXPECT_EQ(textOf(LookupError::invalidIdSize(3)), "DbInvalidIdSize(3)");
  EXPECT_EQ(textOf(LookupError::invalidIdSize(0)), "DbInvalidIdSize(0)");
  EXPECT_EQ(textOf(LookupError::invalidIdSize(255)), "DbInvalidIdSize(255)");
  // The largest value has 20 digits and would print as -1 if it passed through a signed 64-bit
  // type.
  EXPECT_EQ(textOf(LookupError::invalidIdSize(UINT64_MAX)), "DbInvalidIdSize(18446744073709551615)");
}

TEST(LookupErrorTest, IoFormsPrintAsSpecified) {
  EXPECT_EQ(textOf(LookupError::io(IoError::unexpectedEof())),
            "Io(Error { kind: UnexpectedEof, message: \"failed to fill whole buffer\" })");
  EXPECT_EQ(textOf(LookupError::io(IoError::corruptDeflateStream())),
            "Io(Custom { kind: InvalidInput, error: \"corrupt deflate stream\" })");
  EXPECT_EQ(textOf(LookupError::io(IoError::fromErrno(ENOENT))),
            "Io(Os { code: 2, kind: NotFound, message: \"No such file or directory\" })");
  EXPECT_EQ(textOf(LookupError::io(IoError::fromErrno(EACCES))),
            "Io(Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" })");
}

TEST(LookupErrorTest, QuotedTextsAreEscaped) {
  IoError io = IoError::unexpectedEof();
  io.text = "a\"b\\c\nd\x01";
  EXPECT_EQ(textOf(LookupError::io(io)),
            "Io(Error { kind: UnexpectedEof, message: \"a\\\"b\\\\c\\nd\\u{1}\" })");
}

TEST(LookupErrorTest, ErrnoMapsToExpectedClasses) {
  EXPECT_EQ(ioFailureClassOfErrno(ENOENT), IoFailureClass::NotFound);
  EXPECT_EQ(ioFailureClassOfErrno(EACCES), IoFailureClass::PermissionDenied);
  // EPERM and EACCES share a class, so only the code in the error still tells them apart.
  EXPECT_EQ(ioFailureClassOfErrno(EPERM), IoFailureClass::PermissionDenied);
  EXPECT_EQ(ioFailureClassOfErrno(EINTR), IoFailureClass::Interrupted);
  EXPECT_EQ(ioFailureClassOfErrno(EINVAL), IoFailureClass::InvalidInput);
  EXPECT_EQ(ioFailureClassOfErrno(EISDIR), IoFailureClass::IsADirectory);
  EXPECT_EQ(ioFailureClassOfErrno(ENOTDIR), IoFailureClass::NotADirectory);
  // A number without a mapping of its own falls back to Uncategorized instead of failing.
  EXPECT_EQ(ioFailureClassOfErrno(9999), IoFailureClass::Uncategorized);
}

TEST(ResultTest, HoldsValueOrError) {
  // A plain value, a bare kind and a full LookupError all convert implicitly, so a function can
  // return any of them directly.
  Result<int> good = 7;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  Result<int> bad = LookupErrorKind::DbNotFound;
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind(), LookupErrorKind::DbNotFound);
  // A Status built without arguments means success.
  Status fine;
  EXPECT_TRUE(fine.ok());
  Status failed = LookupError::invalidIdSize(8);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().idSize(), 8u);
}

}  // namespace
}  // namespace urlskip
