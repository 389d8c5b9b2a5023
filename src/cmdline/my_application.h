// mapfix's application: one Step that validates the command line and then
// shows the option error, prints the usage text, or rewrites the map file.
#pragma once

#include <string>

#include "maprewrite/file_layer/sys/file_system.h"
#include "shell/custom_application.h"
#include "shell/file_name.h"

namespace mapfix {

class TMyApplication : public fw::TCustomApplication {
 public:
  // Works on files through the system's own calls.
  TMyApplication();
  // Through the calls given, which must outlive the application.
  explicit TMyApplication(fw::TSystemCalls& calls);
  [[nodiscard]] std::string_view ClassName() const override { return "TMyApplication"; }

  virtual void PrintUsage();

  // Replaces every old_char of the file with new_char and ends every line
  // with CR LF, keeping the previous content whenever the rewrite fails.
  void RewriteMapFile(const fw::TFileName& file_name, char old_char, char new_char);

 protected:
  void Step() override;

 private:
  // What the file layer works with: the calls, and the state folder that
  // holds an in-place rewrite's journal and names the marks on files
  // (user.mapfix.*).
  fw::TFileSystem files_;
};

}  // namespace mapfix
