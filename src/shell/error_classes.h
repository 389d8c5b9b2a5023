// The error classes of the framework and its class library.
//
// Every failure is an object of the Exception family, thrown by value and
// caught by reference. Class names are part of what users see in the error
// display, so each class reports its declared name exactly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "shell/raise_record.h"

namespace fw {

class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = default;
  TObject& operator=(const TObject&) = default;
  TObject(TObject&&) = default;
  TObject& operator=(TObject&&) = default;
  virtual ~TObject() = default;

  [[nodiscard]] virtual std::string_view ClassName() const { return "TObject"; }
};

class Exception : public TObject {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}

  [[nodiscard]] std::string_view ClassName() const override { return "Exception"; }
  [[nodiscard]] const std::string& Message() const { return message_; }

  // Where the error was raised; empty for an object that was never raised.
  [[nodiscard]] const TRaiseRecord& RaiseRecord() const { return raise_record_; }
  void SetRaiseRecord(const TRaiseRecord& record) { raise_record_ = record; }

 private:
  std::string message_;
  TRaiseRecord raise_record_;
};

// Declares an error class that adds nothing but its name to its base. The
// arguments are class names, which cannot take parentheses.
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define FW_DECLARE_ERROR_CLASS(Name, Base)                                      \
  class Name : public Base { /* NOLINT(bugprone-macro-parentheses) */           \
   public:                                                                      \
    using Base::Base;                                                           \
    [[nodiscard]] std::string_view ClassName() const override { return #Name; } \
  }

FW_DECLARE_ERROR_CLASS(EStreamError, Exception);
FW_DECLARE_ERROR_CLASS(EFOpenError, EStreamError);
FW_DECLARE_ERROR_CLASS(EFCreateError, EStreamError);
FW_DECLARE_ERROR_CLASS(EFilerError, EStreamError);
FW_DECLARE_ERROR_CLASS(EWriteError, EFilerError);
FW_DECLARE_ERROR_CLASS(EReadError, EFilerError);
FW_DECLARE_ERROR_CLASS(EOutOfMemory, Exception);

class EInOutError : public Exception {
 public:
  EInOutError(int error_code, std::string message)
      : Exception(std::move(message)), error_code_(error_code) {}

  [[nodiscard]] std::string_view ClassName() const override { return "EInOutError"; }
  [[nodiscard]] int ErrorCode() const { return error_code_; }

 private:
  int error_code_;
};

// The console convention: a refused or short write is reported as a full disk.
inline constexpr int kDiskFullErrorCode = 101;
inline constexpr std::string_view kDiskFullMessage = "Disk Full";
inline constexpr std::string_view kOutOfMemoryMessage = "Out of memory";

// Builds an error of class E and throws it with a raise record naming the
// caller. Never inlined, so that its return address is the raise site.
template <class E, class... Args>
[[noreturn, gnu::noinline]] void Raise(Args&&... args) {
  E error(std::forward<Args>(args)...);
  error.SetRaiseRecord(CaptureRaiseRecord(__builtin_return_address(0)));
  throw error;
}

}  // namespace fw
