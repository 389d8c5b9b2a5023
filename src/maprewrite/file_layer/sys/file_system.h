// What the file layer works with, handed to every object and function of
// it that touches a file: the system calls it makes, and the name of the
// application's own state folder. The application builds one, with the
// system's calls; a test builds its own, with calls that fail on request.
#pragma once

#include <string>
#include <utility>

namespace fw {

// Each system's (system_calls_linux.h, system_calls_win32.h).
class TSystemCalls;

// The system's own calls: one object with no state, which calls the system
// directly.
[[nodiscard]] TSystemCalls& SystemsOwnCalls();

class TFileSystem {
 public:
  // The calls must outlive this object and everything it is handed to. An
  // empty folder name means no state folder, and no marks on files. The
  // program's name, which its scratch files carry so that no other
  // program's could be taken for them, is the folder's unless given apart.
  TFileSystem(TSystemCalls& calls, std::string state_folder_name)
      : calls_(&calls),
        state_folder_name_(std::move(state_folder_name)),
        program_name_(state_folder_name_) {}
  TFileSystem(TSystemCalls& calls, std::string state_folder_name, std::string program_name)
      : calls_(&calls),
        state_folder_name_(std::move(state_folder_name)),
        program_name_(std::move(program_name)) {}

  [[nodiscard]] TSystemCalls& Calls() const { return *calls_; }
  [[nodiscard]] const std::string& StateFolderName() const { return state_folder_name_; }
  [[nodiscard]] const std::string& ProgramName() const { return program_name_; }

 private:
  TSystemCalls* calls_;
  std::string state_folder_name_;
  std::string program_name_;
};

}  // namespace fw
