// Result<T>: the value of a fallible core operation, or the one LookupError that ended it.
//
// A small stand-in for std::expected, which clang 14 cannot use with libstdc++ 12. Result<void>
// (alias Status) carries only success or an error.
//
// Invariants: exactly one of value() and error() is meaningful, as ok() tells; reading the other
// one is a programming error (checked by assert in debug builds).
#ifndef URLSKIP_SRC_BASE_RESULT_H_
#define URLSKIP_SRC_BASE_RESULT_H_

#include <cassert>
#include <utility>
#include <variant>

#include "src/base/lookup_error.h"

namespace urlskip {

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(LookupError error) : state_(std::in_place_index<1>, error) {}   // NOLINT
  Result(LookupErrorKind kind) : Result(LookupError(kind)) {}            // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return *std::get_if<0>(&state_);
  }
  const T& value() const& {
    assert(ok());
    return *std::get_if<0>(&state_);
  }
  T&& value() && {
    assert(ok());
    return std::move(*std::get_if<0>(&state_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const LookupError& error() const {
    assert(!ok());
    return *std::get_if<1>(&state_);
  }

 private:
  std::variant<T, LookupError> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(LookupError error) : error_(error), ok_(false) {}     // NOLINT
  Result(LookupErrorKind kind) : Result(LookupError(kind)) {}  // NOLINT

  static Result success() { return Result(); }

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const LookupError& error() const {
    assert(!ok_);
    return error_;
  }

 private:
  LookupError error_{LookupErrorKind::Unknown};
  bool ok_ = true;
};

using Status = Result<void>;

}  // namespace urlskip

#endif  // URLSKIP_SRC_BASE_RESULT_H_
