/*
 * Checks the printed form and numeric value of lookup errors, and the Result and Status wrappers
 * that carry them. The text tests build a LookupError, pass it through textOf and compare the
 * whole string, so a change in spacing, field order or escaping fails. The tests share no state
 * and can run in any order.
 */
#include "src/base/lookup_error.h"

#include <gtest/gtest.h>

#include <string>

#include "src/base/result.h"

namespace urlskip {
namespace {

std::string textOf(const LookupError& error) {
  InlineText<256> text;
  appendLookupErrorText(error, text);
  return std::string(text.view());
}

TEST(LookupErrorTest, KindsWithoutPayloadPrintTheirNameOnly) {
  const struct {
    LookupErrorKind kind;
    const char* text;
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
  // Numbers are pinned along with names, so inserting or reordering an enumerator fails here.
  // Values 1 and 2 are absent from the table because those kinds carry a payload; they are checked
  // after the loop.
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
  // The largest 64-bit value, 20 digits long, shows that the number is not narrowed on its way to
  // the text.
  EXPECT_EQ(textOf(LookupError::invalidIdSize(UINT64_MAX)),
            "DbInvalidIdSize(18446744073709551615)");
}

TEST(LookupErrorTest, IoFormsPrintAsSpecified) {
  EXPECT_EQ(textOf(LookupError::io(IoError::unexpectedEof())),
            "Io(Error { kind: UnexpectedEof, message: \"failed to fill whole buffer\" })");
  EXPECT_EQ(textOf(LookupError::io(IoError::corruptDeflateStream())),
            "Io(Custom { kind: InvalidInput, error: \"corrupt deflate stream\" })");
  IoError system;
  system.form = IoForm::SystemError;
  system.failureClass = IoFailureClass::NotFound;
  system.code = 2;
  // A stub message keeps the expected text independent of the platform's wording, and its quotes
  // must come out escaped.
  system.systemMessage = [](int, char*, size_t) { return "No such \"file\""; };
  EXPECT_EQ(textOf(LookupError::io(system)),
            "Io(Os { code: 2, kind: NotFound, message: \"No such \\\"file\\\"\" })");
}

TEST(LookupErrorTest, QuotedTextsAreEscaped) {
  IoError io = IoError::unexpectedEof();
  io.text = "a\"b\\c\nd\x01";
  EXPECT_EQ(textOf(LookupError::io(io)),
            "Io(Error { kind: UnexpectedEof, message: \"a\\\"b\\\\c\\nd\\u{1}\" })");
}

TEST(ResultTest, HoldsValueOrError) {
  Result<int> good = 7;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  // A bare kind converts implicitly to a failed Result.
  Result<int> bad = LookupErrorKind::DbNotFound;
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind(), LookupErrorKind::DbNotFound);
  Status fine;
  EXPECT_TRUE(fine.ok());
  Status failed = LookupError::invalidIdSize(8);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().idSize(), 8u);
}

}  // namespace
}  // namespace urlskip
