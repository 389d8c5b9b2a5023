// The runner on Windows: mapfix.exe started with CreateProcessW, its
// standard output and error on pipes that two threads read to their end.
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "mapfix_runner.h"
#include "windows_text.h"

namespace mapfix_test {
namespace {

// Pass the result of a call directly: the error code is read in here, so another Windows call in
// between could replace it.
void Check(bool ok, const char* what) {
  if (!ok) {
    throw std::runtime_error(std::string(what) + ": Windows error " +
                             std::to_string(::GetLastError()));
  }
}

// Ends when ReadFile fails, which a pipe does once its last write handle is closed. A copy of the
// write end left open in this process would keep the loop waiting after the child has gone.
void ReadToEnd(HANDLE pipe, std::string& sink) {
  char buffer[65536];
  DWORD got = 0;
  while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) != 0 && got > 0) {
    sink.append(buffer, got);
  }
}

// A null handle means that there is no such end, and the later code skips it.
struct TPipe {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
};

// The child's end may be inherited; ours may not.
TPipe ChildWritesPipe() {
  // TRUE makes both ends inheritable, so the read end has to be taken out again below. A child
  // holding its own read end would never see its pipe broken.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  TPipe pipe;
  Check(::CreatePipe(&pipe.read, &pipe.write, &inherit, 0) != 0, "CreatePipe");
  Check(::SetHandleInformation(pipe.read, HANDLE_FLAG_INHERIT, 0) != 0, "SetHandleInformation");
  return pipe;
}

}  // namespace

const char* MapfixBinary() { return MAPFIX_BINARY; }

bool OutputModeAvailable(TOutputMode mode) { return mode != TOutputMode::kDevFull; }

TMapfixProcess::TMapfixProcess(const std::vector<std::string>& arguments,
                               const TRunOptions& options) {
  if (!OutputModeAvailable(options.stdout_mode)) {
    throw std::runtime_error("this standard output does not exist on Windows");
  }
  // CreateProcessW gets no separate program name below, so it takes the program from the start of
  // this line. The quotes keep a path with spaces in one piece.
  std::wstring command_line = QuotedArgument(NativePath(MapfixBinary()));
  for (const std::string& argument : arguments)
    command_line += L" " + QuotedArgument(Wide(argument));

  // In the modes not named below both ends stay null, and the child gets a null output handle.
  TPipe out{};
  if (options.stdout_mode == TOutputMode::kCapture ||
      options.stdout_mode == TOutputMode::kBrokenPipe) {
    out = ChildWritesPipe();
  }
  if (options.stdout_mode == TOutputMode::kBrokenPipe) {
    // No reader exists anywhere once the child starts.
    ::CloseHandle(out.read);
    // Null keeps Wait from reading or closing the handle again, so the captured output stays empty
    // in this mode.
    out.read = nullptr;
  }
  TPipe err{};
  if (!options.close_stderr) err = ChildWritesPipe();

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = out.write;
  startup.hStdError = err.write;
  PROCESS_INFORMATION started{};
  // An empty directory is passed as null, which starts the child in this process's current
  // directory.
  const std::wstring directory =
      options.working_directory.empty() ? std::wstring() : NativePath(options.working_directory);
  // A process group of its own, so that a control event reaches mapfix alone.
  const BOOL ok = ::CreateProcessW(
      nullptr, command_line.data(), nullptr, nullptr, TRUE, CREATE_NEW_PROCESS_GROUP, nullptr,
      directory.empty() ? nullptr : directory.c_str(), &startup, &started);
  // Saved at once, since the CloseHandle calls that follow may change the last error.
  const DWORD error = ::GetLastError();
  // The child has its own copies by now. These must go whether or not the start succeeded, or
  // ReadToEnd would never reach the end of the output.
  if (out.write != nullptr) ::CloseHandle(out.write);
  if (err.write != nullptr) ::CloseHandle(err.write);
  if (ok == 0) {
    if (out.read != nullptr) ::CloseHandle(out.read);
    if (err.read != nullptr) ::CloseHandle(err.read);
    throw std::runtime_error("mapfix could not be started: CreateProcessW failed with error " +
                             std::to_string(error));
  }
  ::CloseHandle(started.hThread);
  // From here the object owns the process handle, until Wait closes it and sets it to null.
  process_ = started.hProcess;
  process_id_ = started.dwProcessId;
  out_ = out.read;
  err_ = err.read;
}

// After Wait the handle is null and nothing is left to do. Otherwise the child is ended first, so
// that Wait finds the pipes closing and does not block on a child that still runs.
TMapfixProcess::~TMapfixProcess() {
  if (process_ == nullptr) return;
  ::TerminateProcess(static_cast<HANDLE>(process_), 1);
  Wait();
}

bool TMapfixProcess::SendControlEvent(bool break_event) const {
  return ::GenerateConsoleCtrlEvent(break_event ? CTRL_BREAK_EVENT : CTRL_C_EVENT, process_id_) !=
         0;
}

// Does not wait for the end or collect anything; Wait is still needed for the output and the exit
// status.
void TMapfixProcess::Terminate() const { ::TerminateProcess(process_, 1); }

// A timeout of zero asks without blocking. After Wait the answer is false, because the handle is
// gone.
bool TMapfixProcess::HasEnded() const {
  return process_ != nullptr &&
         ::WaitForSingleObject(static_cast<HANDLE>(process_), 0) == WAIT_OBJECT_0;
}

// Nothing reads the pipes during this wait, so a child that fills one stays blocked and does not
// end in time.
bool TMapfixProcess::EndsWithin(int milliseconds) const {
  return process_ != nullptr &&
         ::WaitForSingleObject(static_cast<HANDLE>(process_), static_cast<DWORD>(milliseconds)) ==
             WAIT_OBJECT_0;
}

// Call it once: a second call has no process handle and throws. The output is read before the
// process is waited for, as a child blocked on a full pipe would never end.
TRunResult TMapfixProcess::Wait() {
  TRunResult result;
  // Both pipes at once, so that neither can fill and block the child.
  std::thread err_reader;
  if (err_ != nullptr) {
    // The thread writes result.err while this one writes result.out, so they share no string. It
    // must be joined before the handles are closed and the result is returned.
    err_reader = std::thread([this, &result] { ReadToEnd(static_cast<HANDLE>(err_), result.err); });
  }
  if (out_ != nullptr) ReadToEnd(static_cast<HANDLE>(out_), result.out);
  if (err_reader.joinable()) err_reader.join();
  for (void* pipe : {out_, err_}) {
    if (pipe != nullptr) ::CloseHandle(static_cast<HANDLE>(pipe));
  }
  out_ = err_ = nullptr;
  const auto process = static_cast<HANDLE>(process_);
  ::WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  Check(::GetExitCodeProcess(process, &code) != 0, "GetExitCodeProcess");
  ::CloseHandle(process);
  process_ = nullptr;
  // The code is unsigned, so a crash shows as a negative status: 0xC0000005 becomes -1073741819.
  result.exit_status = static_cast<int>(code);
  return result;
}

TRunResult RunMapfix(const std::vector<std::string>& arguments, const TRunOptions& options) {
  return TMapfixProcess(arguments, options).Wait();
}

TScratchDir::TScratchDir() {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  // Shared by the objects of this process, so two made within the same clock tick still get
  // different names.
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // With process 4312, a tick count of 12345678 and a first object, the name is
    // mapfix-test-4312-45678-1.
    const std::filesystem::path candidate =
        base / ("mapfix-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
                std::to_string(::GetTickCount64() % 100000) + "-" + std::to_string(++counter));
    // Creation fails on a name that exists, so success means a new and empty folder. A failure
    // moves on to the next counter value.
    if (::CreateDirectoryW(candidate.c_str(), nullptr) != 0) {
      path_ = Utf8(candidate.wstring());
      return;
    }
  }
  Check(false, "CreateDirectoryW");
}

TScratchDir::~TScratchDir() {
  std::error_code ignored;
  // A read-only attribute would stop the removal.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(Wide(path_), ignored)) {
    ::SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  std::filesystem::remove_all(Wide(path_), ignored);
}

std::vector<std::string> TScratchDir::Entries() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(Wide(path_))) {
    names.push_back(Utf8(entry.path().filename().wstring()));
  }
  // The system promises no order of entries, so sorting lets a test compare the list directly.
  std::sort(names.begin(), names.end());
  return names;
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(std::filesystem::path(Wide(path)), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Small writes stay in the stream's buffer, so a failure may show only when it is flushed.
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(std::filesystem::path(Wide(path)), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace mapfix_test
