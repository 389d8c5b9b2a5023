// The error being handled. Only the run loop's handler sets it; outside a
// handler there is no current error and its address is 0.
#pragma once

#include <cstdint>

#include "shell/error_classes.h"

namespace fw {

[[nodiscard]] const TObject* CurrentError();
[[nodiscard]] std::uint32_t CurrentErrorAddress();

// Makes an error current for the lifetime of the scope.
class TCurrentErrorScope {
 public:
  TCurrentErrorScope(const TObject& error, std::uint32_t address);
  ~TCurrentErrorScope();
  TCurrentErrorScope(const TCurrentErrorScope&) = delete;
  TCurrentErrorScope& operator=(const TCurrentErrorScope&) = delete;
  TCurrentErrorScope(TCurrentErrorScope&&) = delete;
  TCurrentErrorScope& operator=(TCurrentErrorScope&&) = delete;

 private:
  const TObject* previous_error_;
  std::uint32_t previous_address_;
};

}  // namespace fw
