// The mapfix executable: the framework's process entry around mapfix's one
// application object. This is the only place where the two meet.
#include "cmdline/my_application.h"
#include "shell/process_entry.h"

int main(int argc, char** argv) {
  return fw::RunProcess(argc, argv, [] {
    mapfix::TMyApplication application;
    application.Execute();
  });
}
