#include "shell/caught_error.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <typeinfo>

namespace fw {
namespace {

TRaiseRecord allocation_failure_record;

// Called by operator new before it gives up. It must end in std::bad_alloc
// (nothrow new relies on that), so it only records where we are.
void RecordAllocationFailure() {
  allocation_failure_record = CaptureRaiseRecordBeneathLibrary();
  throw std::bad_alloc();
}

}  // namespace

void InstallAllocationFailureRecorder() { std::set_new_handler(RecordAllocationFailure); }

TRaiseRecord LastAllocationFailureRecord() { return allocation_failure_record; }

std::string CurrentExceptionTypeName() {
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (type == nullptr) return "<unknown>";
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), &std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(type->name());
}

}  // namespace fw
