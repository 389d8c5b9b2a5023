// Where mapfix keeps a file's journal on Windows, for tests that look at
// it from outside: %LOCALAPPDATA%\mapfix, under names that start with the
// file's volume serial number and file index.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mapfix_test {

// The user's journal folder, as mapfix finds it; empty where there is none.
[[nodiscard]] std::wstring JournalFolder();

// The start of every name that the journal of the file at path may have;
// empty when the file cannot be looked at.
[[nodiscard]] std::wstring JournalStem(const std::string& path);

struct TJournalEntry {
  std::string name;
  std::uint64_t size = 0;
};

// What lies in the journal folder under a name that starts with stem,
// read from the folder without opening anything (a journal being written
// shares nothing).
[[nodiscard]] std::vector<TJournalEntry> JournalEntries(const std::wstring& stem);

// The names alone, for comparisons.
[[nodiscard]] std::vector<std::string> JournalNames(const std::wstring& stem);

}  // namespace mapfix_test
