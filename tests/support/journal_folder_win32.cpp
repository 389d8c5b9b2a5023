/*
 * Works out a file's journal name from its volume serial number and file index, and lists what the
 * journal folder holds under that name. JournalStem opens the file only to read its identity and
 * joins that to JournalFolder's path. JournalEntries then searches for whatever starts with the
 * stem, and JournalNames drops the sizes.
 */
#include "journal_folder_win32.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <cstdio>

#include "windows_text.h"

namespace mapfix_test {

std::wstring JournalFolder() {
  PWSTR local = nullptr;
  std::wstring folder;
  if (::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local) == S_OK) {
    folder = std::wstring(local) + L"\\mapfix";
  }
  ::CoTaskMemFree(local);
  return folder;
}

std::wstring JournalStem(const std::string& path) {
  // Asks for attributes alone and shares everything, so that others may go on reading, writing or
  // deleting the file.
  const HANDLE file = ::CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  BY_HANDLE_FILE_INFORMATION information{};
  const bool known = ::GetFileInformationByHandle(file, &information) != 0;
  ::CloseHandle(file);
  const std::wstring folder = JournalFolder();
  if (!known || folder.empty()) return {};
  wchar_t name[64];
  // Fixed-width hex: serial 0x1a2b with index high 1 and low 2 gives
  // \00001a2b-0000000100000002.journal, 34 characters plus the terminator.
  std::swprintf(name, 64, L"\\%08lx-%016llx.journal",
                static_cast<unsigned long>(information.dwVolumeSerialNumber),
                (static_cast<unsigned long long>(information.nFileIndexHigh) << 32) |
                    information.nFileIndexLow);
  return folder + name;
}

std::vector<TJournalEntry> JournalEntries(const std::wstring& stem) {
  std::vector<TJournalEntry> entries;
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW((stem + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return entries;
  // FindFirstFileW has already filled found with the first match, so it is stored before the next
  // is asked for.
  do {
    entries.push_back(
        {Utf8(found.cFileName), (std::uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow});
  } while (::FindNextFileW(search, &found) != 0);
  ::FindClose(search);
  return entries;
}

std::vector<std::string> JournalNames(const std::wstring& stem) {
  std::vector<std::string> names;
  for (const TJournalEntry& entry : JournalEntries(stem)) names.push_back(entry.name);
  return names;
}

}  // namespace mapfix_test
