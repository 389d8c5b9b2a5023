#include "shell/custom_application.h"

#include "cmdline/option_grammar.h"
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
        HandleError(*this);
      });
    }
  } while (!stopped_);
}

std::string TCustomApplication::GetParams(int index) const { return ParamStr(index); }
int TCustomApplication::GetParamCount() const { return ParamCount(); }

void TCustomApplication::HandleError(TObject& sender) {
  const TObject* error = CurrentError();
  if (error != nullptr) {
    const auto* exception = dynamic_cast<const Exception*>(error);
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
  if (code != 0) SetExitCode(code);
}

std::vector<std::string> TCustomApplication::Arguments() const {
  std::vector<std::string> arguments;
  const int count = GetParamCount();
  arguments.reserve(static_cast<std::size_t>(count) + 1);
  for (int i = 0; i <= count; ++i) arguments.push_back(GetParams(i));
  return arguments;
}

std::string TCustomApplication::ValidateOptions(std::string_view short_options,
                                                std::string_view long_options,
                                                bool all_errors) const {
  return fw::ValidateOptions(Arguments(), option_prefix_, short_options, long_options,
                             all_errors);
}

bool TCustomApplication::OptionPresent(char letter, std::string_view name) const {
  return fw::OptionPresent(Arguments(), option_prefix_, letter, name);
}

std::string TCustomApplication::OptionValue(char letter, std::string_view name) const {
  return fw::OptionValue(Arguments(), option_prefix_, letter, name);
}

int TCustomApplication::FindOption(std::string_view name, int start, bool& long_form) const {
  const TOptionMatch match = fw::FindOption(Arguments(), option_prefix_, name, start);
  long_form = match.long_form;
  return match.position;
}

}  // namespace fw
