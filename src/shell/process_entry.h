// What a process does around its application object: prepare the process,
// run the body, and turn an error that nothing handled into the last-chance
// report. The program's main is a call of RunProcess.
#pragma once

#include <functional>

namespace fw {

// Returns the exit status for main to return.
int RunProcess(int argc, const char* const* argv, const std::function<void()>& body);

// Start-up hardening, separate so that tests can call it. On POSIX:
//  - descriptors 0 to 2 are kept occupied (by /dev/null, read-only), so a
//    write to a closed standard stream fails instead of reaching a file the
//    run opened later;
//  - a write to a pipe whose reader has gone fails with EPIPE instead of
//    killing the process, so it is reported like any refused write;
//  - a write beyond the file size limit (ulimit -f) fails with EFBIG
//    instead of killing the process half-way through, with its temporary
//    file left behind.
// On Windows no system dialog may stop a console program that fails.
void PrepareProcess();

// Makes the command line the argument vector of ParamStr. On POSIX that is
// argv itself; on Windows it is read from the process's wide command line,
// which argv renders lossily.
void TakeArgumentVector(int argc, const char* const* argv);

}  // namespace fw
