/*
 * Keeps the error being handled in per-thread variables, which nested scopes save and restore like
 * a stack.
 */
#include "shell/current_error.h"

namespace fw {
namespace {

thread_local const TObject* current_error = nullptr;
thread_local std::uint32_t current_address = 0;

}  // namespace

const TObject* CurrentError() { return current_error; }
std::uint32_t CurrentErrorAddress() { return current_address; }

TCurrentErrorScope::TCurrentErrorScope(const TObject& error, std::uint32_t address)
    : previous_error_(current_error), previous_address_(current_address) {
  // Only the address is kept, so the error must outlive the scope.
  current_error = &error;
  current_address = address;
}

TCurrentErrorScope::~TCurrentErrorScope() {
  current_error = previous_error_;
  current_address = previous_address_;
}

}  // namespace fw
