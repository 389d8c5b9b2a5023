// Turns whatever a catch-all handler caught into an error object with its
// raise record, so that every thrown thing takes the same road: objects of
// the TObject hierarchy as they are, an allocation failure as EOutOfMemory,
// and anything else as a stand-in object that carries its type's name.
#pragma once

#include <string>
#include <string_view>

#include "shell/error_classes.h"

namespace fw {

// Stands in for a thrown object from outside the TObject hierarchy.
class TForeignObject : public TObject {
 public:
  explicit TForeignObject(std::string class_name) : class_name_(std::move(class_name)) {}
  [[nodiscard]] std::string_view ClassName() const override { return class_name_; }

 private:
  std::string class_name_;
};

// Calls handle(error, record) for the exception being handled; call it only
// inside a catch block. Whatever handle throws propagates to the caller.
template <class Handler>
void WithCaughtError(Handler&& handle);

// Installs the new-handler that records where memory ran out, so that the
// EOutOfMemory built from the std::bad_alloc names the failing call.
void InstallAllocationFailureRecorder();
[[nodiscard]] TRaiseRecord LastAllocationFailureRecord();

[[nodiscard]] std::string CurrentExceptionTypeName();

template <class Handler>
void WithCaughtError(Handler&& handle) {
  try {
    throw;
  } catch (const Exception& error) {
    handle(static_cast<const TObject&>(error), error.RaiseRecord());
  } catch (const TObject& object) {
    handle(object, TRaiseRecord{});
  } catch (const std::bad_alloc&) {
    EOutOfMemory error{std::string(kOutOfMemoryMessage)};
    error.SetRaiseRecord(LastAllocationFailureRecord());
    handle(static_cast<const TObject&>(error), error.RaiseRecord());
  } catch (...) {
    TForeignObject object(CurrentExceptionTypeName());
    handle(static_cast<const TObject&>(object), TRaiseRecord{});
  }
}

}  // namespace fw
