// How a step of the file layer fails, below the exceptions: it returns a
// TResult, which holds either its value or a TFailure (what the failure
// shows as, and the system's reason). The system calls themselves keep the
// system's own convention; the first function above them turns a failed
// call into a TFailure (SystemFailure), and the failure becomes an
// exception at one boundary, RaiseFailure, where the file's name is known.
#pragma once

#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace fw {

// The error a failure shows as, once raised: EFOpenError, EFCreateError,
// EReadError, EWriteError.
enum class TFailureKind { kOpen, kCreate, kRead, kWrite };

struct TFailure {
  TFailureKind kind;
  std::error_code reason;
};

// The failure of the system call just made, from errno (on Windows, from
// GetLastError), shown as kind.
[[nodiscard]] TFailure SystemFailure(TFailureKind kind);

// A failure that no system call reported, for a reason the caller knows
// (a name too long, a file that ended early).
[[nodiscard]] inline TFailure FailureOf(TFailureKind kind, std::errc reason) {
  return {kind, std::make_error_code(reason)};
}

// The file is no longer the one claimed, or no longer as it was read:
// what would be written now could undo another's change, so nothing is.
[[nodiscard]] inline TFailure ChangedSinceClaimed() {
  return FailureOf(TFailureKind::kCreate, std::errc::operation_canceled);
}

// The same failure shown as another kind: where a caller knows better what
// a step that failed meant for the user.
[[nodiscard]] inline TFailure AsKind(TFailure failure, TFailureKind kind) {
  failure.kind = kind;
  return failure;
}

// Raises the failure's error; the open and create errors name the file as
// given, the read and write errors carry their fixed messages.
[[noreturn]] void RaiseFailure(const TFailure& failure, const std::string& file_name);

// A value, or the failure that left none.
// Implicit from either, so that a step returns its value or its failure
// alike.
template <typename T>
class [[nodiscard]] TResult {
 public:
  TResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  TResult(TFailure failure) : state_(std::in_place_index<1>, failure) {}

  [[nodiscard]] bool Ok() const { return state_.index() == 0; }
  explicit operator bool() const { return Ok(); }
  // Valid while Ok().
  T& operator*() { return std::get<0>(state_); }
  const T& operator*() const { return std::get<0>(state_); }
  T* operator->() { return &std::get<0>(state_); }
  const T* operator->() const { return &std::get<0>(state_); }
  // Valid unless Ok().
  [[nodiscard]] const TFailure& Failure() const { return std::get<1>(state_); }

  // The value; raises the failure, naming file_name, when there is none.
  T OrRaise(const std::string& file_name) && {
    if (!Ok()) RaiseFailure(Failure(), file_name);
    return std::move(std::get<0>(state_));
  }

 private:
  std::variant<T, TFailure> state_;
};

// Success, or a failure.
template <>
class [[nodiscard]] TResult<void> {
 public:
  TResult() = default;
  TResult(TFailure failure) : failure_(failure), failed_(true) {}

  [[nodiscard]] bool Ok() const { return !failed_; }
  explicit operator bool() const { return Ok(); }
  // Valid unless Ok().
  [[nodiscard]] const TFailure& Failure() const { return failure_; }

  void OrRaise(const std::string& file_name) const {
    if (failed_) RaiseFailure(failure_, file_name);
  }

 private:
  TFailure failure_{TFailureKind::kWrite, {}};
  bool failed_ = false;
};

using TStatus = TResult<void>;

}  // namespace fw
