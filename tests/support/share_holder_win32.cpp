// Holds a file open the way another program would, for the sharing tests:
//   share_holder FILE ACCESS SHARE
// ACCESS is r, w, rw, or a for its attributes only; SHARE is any of r, w and d, or - for no
// sharing. Writes "ready" once the file is open (or "failed N" with the error) and keeps it open
// until its standard input ends.
#include <windows.h>

#include <shellapi.h>

#include <string>

int main() {
  int count = 0;
  LPWSTR* arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (arguments == nullptr || count != 4) return 2;
  const std::wstring access_text = arguments[2];
  const std::wstring share_text = arguments[3];
  DWORD access = 0;
  if (access_text.find(L'r') != std::wstring::npos) access |= GENERIC_READ;
  if (access_text.find(L'w') != std::wstring::npos) access |= GENERIC_WRITE;
  if (access_text.find(L'a') != std::wstring::npos) access |= FILE_READ_ATTRIBUTES;
  DWORD share = 0;
  if (share_text.find(L'r') != std::wstring::npos) share |= FILE_SHARE_READ;
  if (share_text.find(L'w') != std::wstring::npos) share |= FILE_SHARE_WRITE;
  if (share_text.find(L'd') != std::wstring::npos) share |= FILE_SHARE_DELETE;
  const HANDLE file = ::CreateFileW(arguments[1], access, share, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  const std::string report = file == INVALID_HANDLE_VALUE
                                 ? "failed " + std::to_string(::GetLastError()) + "\n"
                                 : "ready\n";
  DWORD put = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), report.data(), static_cast<DWORD>(report.size()),
              &put, nullptr);
  char ignored = 0;
  DWORD got = 0;
  while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), &ignored, 1, &got, nullptr) != 0 && got > 0) {
  }
  if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
  return 0;
}
