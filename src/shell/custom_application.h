// The application object: it owns the run loop, the stop requests, the
// handling and display of errors, and the option queries. A program derives
// from it, overrides Step, and lets Execute drive it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/component.h"
#include "shell/error_classes.h"
#include "shell/file_name.h"

namespace fw {

class TCustomApplication : public TComponent {
 public:
  // Called with the sender and the error instead of ShowError when set.
  using TErrorHook = std::function<void(TObject& sender, const Exception& error)>;

  explicit TCustomApplication(TComponent* owner);
  [[nodiscard]] std::string_view ClassName() const override { return "TCustomApplication"; }

  // Calls Step until Stopped is true after an iteration; an error leaving
  // Step goes to HandleError. Step therefore always runs at least once.
  void Execute();

  virtual void Step() {}
  [[nodiscard]] virtual std::string GetParams(int index) const;
  // The argument's native form, as it was typed.
  [[nodiscard]] virtual TNativeText GetNativeParams(int index) const;
  [[nodiscard]] virtual int GetParamCount() const;
  // Shows the current error and, with StopOnError, stops with ErrorExitCode.
  virtual void HandleError(TObject& sender);
  virtual void ShowError(const Exception& error);
  virtual void Stop();
  // Sets Stopped; a non-zero code also becomes the process exit code.
  virtual void StopWithCode(std::int32_t code);

  // Empty when the command line is valid, else the message(s) of the fault.
  [[nodiscard]] std::string ValidateOptions(std::string_view short_options,
                                            std::string_view long_options, bool all_errors) const;
  [[nodiscard]] bool OptionPresent(char letter, std::string_view name) const;
  [[nodiscard]] std::string OptionValue(char letter, std::string_view name) const;
  // The same value as a file name, with the native form of the argument
  // it was taken from.
  [[nodiscard]] TFileName OptionFileName(char letter, std::string_view name) const;
  // The position of the last matching argument at or below start (-1 means
  // the last argument), or -1; long_form tells whether it was "--name".
  [[nodiscard]] int FindOption(std::string_view name, int start, bool& long_form) const;

  [[nodiscard]] bool Stopped() const { return stopped_; }
  [[nodiscard]] bool StopOnError() const { return stop_on_error_; }
  void SetStopOnError(bool value) { stop_on_error_ = value; }
  [[nodiscard]] std::int32_t ErrorExitCode() const { return error_exit_code_; }
  void SetErrorExitCode(std::int32_t code) { error_exit_code_ = code; }
  [[nodiscard]] const TErrorHook& OnError() const { return on_error_; }
  void SetOnError(TErrorHook hook) { on_error_ = std::move(hook); }
  [[nodiscard]] char OptionPrefix() const { return option_prefix_; }
  [[nodiscard]] bool OptionsCaseSensitive() const { return options_case_sensitive_; }

 private:
  [[nodiscard]] std::vector<std::string> Arguments() const;

  bool stopped_ = false;
  bool stop_on_error_ = false;
  std::int32_t error_exit_code_ = 0;
  TErrorHook on_error_;
  char option_prefix_ = '-';
  bool options_case_sensitive_ = true;
};

}  // namespace fw
