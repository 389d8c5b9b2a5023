/*
 * Runs Step until a stop is requested and makes whatever it throws the current error while
 * HandleError runs. HandleError takes the error from CurrentError, not from an argument, so it
 * relies on the scope that Execute opens. A stop only sets a flag, which the loop reads once the
 * iteration is over.
 */
#include "shell/custom_application.h"

#include "shell/caught_error.h"
#include "shell/current_error.h"
#include "shell/error_display.h"
#include "shell/process.h"

namespace fw {

TCustomApplication::TCustomApplication(TComponent* owner) : TComponent(owner) {}

void TCustomApplication::Execute() {
  do {
    try {
      Step();
    } catch (...) {
      WithCaughtError([this](const TObject& error, const TRaiseRecord& record) {
        const TCurrentErrorScope current(error, record.address);
        // An error thrown from here leaves Execute and ends the loop.
        HandleError(*this);
      });
    }
  } while (!stopped_);
}

std::string TCustomApplication::GetParams(int index) const { return ParamStr(index); }
int TCustomApplication::GetParamCount() const { return ParamCount(); }

TNativeText TCustomApplication::GetNativeParams(int index) const {
  // Arguments given by an override of GetParams alone have no native form
  // of their own: it is read from their bytes.
  const std::string shown = GetParams(index);
  return shown == ParamStr(index) ? NativeParamStr(index) : NativeTextOf(shown);
}

void TCustomApplication::HandleError(TObject& sender) {
  const TObject* error = CurrentError();
  if (error != nullptr) {
    const auto* exception = dynamic_cast<const Exception*>(error);
    // An object outside the Exception family bypasses the hook, which accepts only an Exception.
    if (exception == nullptr) {
      DisplayError(*error, CurrentErrorAddress());
    } else if (on_error_) {
      on_error_(sender, *exception);
    } else {
      ShowError(*exception);
    }
  }
  if (stop_on_error_) StopWithCode(error_exit_code_);
}

void TCustomApplication::ShowError(const Exception& error) {
  DisplayError(error, CurrentErrorAddress());
}

void TCustomApplication::Stop() { StopWithCode(0); }

void TCustomApplication::StopWithCode(std::int32_t code) {
  stopped_ = true;
  // Code 0 leaves an exit code set earlier in place.
  if (code != 0) SetExitCode(code);
}

}  // namespace fw
