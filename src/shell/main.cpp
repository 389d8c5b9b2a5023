// The process entry: one application object, its run loop, and the exit
// status it leaves behind.
#include "cmdline/my_application.h"
#include "shell/process_entry.h"

int main(int argc, char** argv) {
  return fw::RunProcess(argc, argv, [] {
    mapfix::TMyApplication application;
    application.Execute();
  });
}
