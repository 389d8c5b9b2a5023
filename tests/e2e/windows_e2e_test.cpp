// What only Windows has: share modes held by another process, the read-only
// attribute, device names, wide names and both separators, hard links, the
// 32-bit address space, the image address of a raise, and console control
// events.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "file_error_display.h"
#include "mapfix_runner.h"
#include "windows_text.h"

namespace mapfix_test {
namespace {

const std::string kContent =
    "A\x1b"
    "B\nC";
const std::string kRewritten = "A,B\r\nC\r\n";

std::string Backslashed(std::string path) {
  for (char& c : path) c = c == '/' ? '\\' : c;
  return path;
}

// Another program holding the file open: started, given the file, and
// ended when the object goes.
class TShareHolder {
 public:
  TShareHolder(const std::string& path, const std::string& access, const std::string& share) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE child_in = nullptr;
    HANDLE child_out = nullptr;
    if (::CreatePipe(&child_in, &input_, &inherit, 0) == 0 ||
        ::CreatePipe(&output_, &child_out, &inherit, 0) == 0) {
      return;
    }
    ::SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);
    std::wstring command = QuotedArgument(NativePath(SHARE_HOLDER_BINARY)) + L" " +
                           QuotedArgument(Wide(path)) + L" " + QuotedArgument(Wide(access)) + L" " +
                           QuotedArgument(Wide(share));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = child_in;
    startup.hStdOutput = child_out;
    startup.hStdError = nullptr;
    PROCESS_INFORMATION started{};
    const BOOL ok = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                     nullptr, &startup, &started);
    ::CloseHandle(child_in);
    ::CloseHandle(child_out);
    if (ok == 0) return;
    ::CloseHandle(started.hThread);
    process_ = started.hProcess;
    char c = 0;
    DWORD got = 0;
    while (::ReadFile(output_, &c, 1, &got, nullptr) != 0 && got == 1 && c != '\n') report_ += c;
  }
  ~TShareHolder() {
    if (input_ != nullptr) ::CloseHandle(input_);
    if (process_ != nullptr) {
      if (::WaitForSingleObject(process_, 10000) != WAIT_OBJECT_0) ::TerminateProcess(process_, 1);
      ::CloseHandle(process_);
    }
    if (output_ != nullptr) ::CloseHandle(output_);
  }
  TShareHolder(const TShareHolder&) = delete;
  TShareHolder& operator=(const TShareHolder&) = delete;

  // "ready" once the file is held.
  [[nodiscard]] const std::string& Report() const { return report_; }

 private:
  HANDLE input_ = nullptr;
  HANDLE output_ = nullptr;
  HANDLE process_ = nullptr;
  std::string report_;
};

struct TShareCase {
  std::string access;  // r, w or rw
  std::string share;   // r, w, d, or - for none
  std::string error_class;
};

void PrintTo(const TShareCase& c, std::ostream* out) {
  *out << "held for " << c.access << ", sharing " << c.share;
}

class Sharing : public ::testing::TestWithParam<TShareCase> {};

// The load lets others read but not write; the save shares nothing. A
// conflicting handle fails the run at once and leaves the file alone.
TEST_P(Sharing, AConflictingHandleFailsAtOnceAndChangesNothing) {
  TScratchDir scratch;
  const std::string path = scratch.File("data.map");
  WriteFileBytes(path, kContent);
  {
    const TShareHolder holder(path, GetParam().access, GetParam().share);
    ASSERT_EQ(holder.Report(), "ready");
    TMapfixProcess run({"-m", path});
    ASSERT_TRUE(run.EndsWithin(20000)) << "mapfix waited for the other handle";
    const std::string message =
        GetParam().error_class == "EFOpenError" ? OpenMessage(path) : CreateMessage(path);
    EXPECT_TRUE(ShowsFileError(run.Wait(), GetParam().error_class, message));
    EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"data.map"});
  }
  EXPECT_TRUE(HoldsBytes(path, kContent));
  // Only the other handle stood in the way.
  EXPECT_TRUE(Succeeded(RunMapfix({"-m", path})));
  EXPECT_TRUE(HoldsBytes(path, kRewritten));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, Sharing,
    ::testing::Values(TShareCase{"r", "rwd", "EFCreateError"},  // a reader: the save conflicts
                      TShareCase{"r", "r", "EFCreateError"},
                      TShareCase{"w", "rwd", "EFOpenError"},  // a writer: the load conflicts
                      TShareCase{"rw", "rw", "EFOpenError"},
                      TShareCase{"r", "wd", "EFOpenError"},  // shares no reading
                      TShareCase{"r", "-", "EFOpenError"}));

TEST(Attributes, TheReadOnlyAttributeFailsTheSave) {
  TScratchDir scratch;
  const std::string path = scratch.File("data.map");
  WriteFileBytes(path, kContent);
  ASSERT_NE(::SetFileAttributesW(Wide(path).c_str(), FILE_ATTRIBUTE_READONLY), 0);
  EXPECT_TRUE(ShowsFileError(RunMapfix({"-m", path}), "EFCreateError", CreateMessage(path)));
  EXPECT_TRUE(HoldsBytes(path, kContent));
  EXPECT_NE(::GetFileAttributesW(Wide(path).c_str()) & FILE_ATTRIBUTE_READONLY, 0U);
  EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"data.map"});
}

// The attributes the save may meet are those of the old file afterwards.
TEST(Attributes, HiddenSystemAndArchiveAreKept) {
  TScratchDir scratch;
  const std::string path = scratch.File("data.map");
  WriteFileBytes(path, kContent);
  const DWORD attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
  ASSERT_NE(::SetFileAttributesW(Wide(path).c_str(), attributes), 0);
  EXPECT_TRUE(Succeeded(RunMapfix({"-m", path})));
  EXPECT_TRUE(HoldsBytes(path, kRewritten));
  WIN32_FILE_ATTRIBUTE_DATA after{};
  ASSERT_NE(::GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &after), 0);
  EXPECT_EQ(after.dwFileAttributes & attributes, attributes);
}

// Only where a file's creation time can be set at all: wine keeps the
// host's, which cannot be.
TEST(Attributes, TheCreationTimeIsKept) {
  TScratchDir scratch;
  const std::string path = scratch.File("data.map");
  WriteFileBytes(path, kContent);
  WIN32_FILE_ATTRIBUTE_DATA before{};
  ASSERT_NE(::GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &before), 0);
  ::Sleep(20);
  EXPECT_TRUE(Succeeded(RunMapfix({"-m", path})));
  WIN32_FILE_ATTRIBUTE_DATA after{};
  ASSERT_NE(::GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &after), 0);
  const std::string probe = scratch.File("probe");
  WriteFileBytes(probe, "");
  const HANDLE file = ::CreateFileW(Wide(probe).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  FILETIME early{12345, 0x01000000};
  FILETIME got{};
  const bool settable = ::SetFileTime(file, &early, nullptr, nullptr) != 0 &&
                        ::GetFileTime(file, &got, nullptr, nullptr) != 0 &&
                        got.dwHighDateTime == early.dwHighDateTime;
  ::CloseHandle(file);
  if (!settable) GTEST_SKIP() << "this system cannot set a file's creation time";
  EXPECT_EQ(after.ftCreationTime.dwLowDateTime, before.ftCreationTime.dwLowDateTime);
  EXPECT_EQ(after.ftCreationTime.dwHighDateTime, before.ftCreationTime.dwHighDateTime);
}

// The file keeps its own name, whichever form of it was typed: its short
// 8.3 name, or its name in another case.
TEST(Names, TheFileKeepsItsOwnName) {
  TScratchDir scratch;
  const std::string long_name = "a long name for a map.map";
  WriteFileBytes(scratch.File(long_name), kContent);
  WriteFileBytes(scratch.File("Data.map"), kContent);
  std::vector<std::string> typed{"DATA.MAP"};
  std::wstring short_name(MAX_PATH, L'\0');
  const DWORD length =
      ::GetShortPathNameW(Wide(scratch.File(long_name)).c_str(), short_name.data(), MAX_PATH);
  if (length > 0 && length < MAX_PATH) {
    short_name.resize(length);
    if (short_name.find(L'~') != std::wstring::npos) typed.push_back(mapfix_test::Utf8(short_name));
  }
  for (const std::string& name : typed) {
    SCOPED_TRACE(name);
    TRunOptions options;
    options.working_directory = scratch.Path();
    EXPECT_TRUE(Succeeded(RunMapfix({"-m", name}, options)));
    EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{"Data.map", long_name}));
  }
  EXPECT_TRUE(HoldsBytes(scratch.File("Data.map"), kRewritten));
  if (typed.size() < 2) GTEST_SKIP() << "this file system gives no 8.3 short names";
  EXPECT_TRUE(HoldsBytes(scratch.File(long_name), kRewritten));
}

// A path longer than MAX_PATH (260 characters), as the manifest allows.
// The folders go again by their \\?\ names, which any length takes.
TEST(Names, APathLongerThanMaxPathWorks) {
  TScratchDir scratch;
  std::vector<std::wstring> folders;
  std::wstring folder = L"\\\\?\\" + Wide(Backslashed(scratch.Path()));
  while (folder.size() < 300) {
    folder += L"\\" + std::wstring(60, L'f');
    ASSERT_NE(::CreateDirectoryW(folder.c_str(), nullptr), 0);
    folders.push_back(folder);
  }
  const std::string path = Utf8(folder.substr(4)) + "\\data.map";
  WriteFileBytes(path, kContent);
  EXPECT_TRUE(Succeeded(RunMapfix({"-m", path})));
  EXPECT_TRUE(HoldsBytes(path, kRewritten));
  ::DeleteFileW((folder + L"\\data.map").c_str());
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) ::RemoveDirectoryW(it->c_str());
}

// The program carries what Windows programs carry: a manifest that asks to
// run as its invoker, long paths and the systems it was made for, and a
// version resource with the release's version.
TEST(Release, CarriesItsManifestAndVersion) {
  const std::wstring program = NativePath(mapfix_test::MapfixBinary());
  const HMODULE image = ::LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(image, nullptr);
  const HRSRC found = ::FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr) << "no manifest";
  const std::string manifest(static_cast<const char*>(::LockResource(::LoadResource(image, found))),
                             ::SizeofResource(image, found));
  ::FreeLibrary(image);
  for (const char* wanted : {"level=\"asInvoker\"", "<longPathAware", "<supportedOS"}) {
    EXPECT_NE(manifest.find(wanted), std::string::npos) << wanted;
  }
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(program.c_str(), &ignored);
  ASSERT_GT(size, 0U) << "no version resource";
  std::vector<unsigned char> version(size);
  ASSERT_NE(::GetFileVersionInfoW(program.c_str(), 0, size, version.data()), 0);
  for (const wchar_t* key : {L"\\StringFileInfo\\040904b0\\ProductVersion",
                             L"\\StringFileInfo\\040904b0\\FileVersion"}) {
    void* value = nullptr;
    UINT length = 0;
    ASSERT_NE(::VerQueryValueW(version.data(), key, &value, &length), 0);
    EXPECT_EQ(mapfix_test::Utf8(static_cast<const wchar_t*>(value)), MAPFIX_VERSION);
  }
}

// A device or a pipe opens like a file; it is refused before a byte is read.
TEST(Devices, AreRefusedBeforeAnythingIsRead) {
  TScratchDir scratch;
  const std::wstring pipe_name =
      L"\\\\.\\pipe\\mapfix-test-" + std::to_wstring(::GetCurrentProcessId());
  const HANDLE pipe = ::CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1,
                                         4096, 4096, 0, nullptr);
  std::vector<std::string> names = {"CON",     "NUL",          "COM1",
                                    "nul.map", scratch.Path(), scratch.Path() + "\\"};
  if (pipe != INVALID_HANDLE_VALUE) names.push_back(Utf8(pipe_name));
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    TMapfixProcess process({"-m", name});
    const bool ended = process.EndsWithin(10000);
    EXPECT_TRUE(ended) << "still running after 10 s";
    if (!ended) continue;
    EXPECT_TRUE(ShowsFileError(process.Wait(), "EFOpenError", OpenMessage(name)));
  }
  if (pipe != INVALID_HANDLE_VALUE) ::CloseHandle(pipe);
  EXPECT_TRUE(scratch.Entries().empty());
}

struct TNameCase {
  std::string name;  // how the file is named; "@" stands for the scratch folder
  bool relative;     // run in the scratch folder
};

void PrintTo(const TNameCase& c, std::ostream* out) { *out << c.name; }

class Names : public ::testing::TestWithParam<TNameCase> {};

TEST_P(Names, EveryFormOfANameReachesTheFile) {
  TScratchDir scratch;
  ASSERT_TRUE(std::filesystem::create_directory(Wide(scratch.File("sub"))));
  const std::string path = scratch.File("sub/data.map");
  WriteFileBytes(path, kContent);
  std::string name = GetParam().name;
  if (const std::size_t at = name.find('@'); at != std::string::npos) {
    name.replace(
        at, 1, name.find('\\') != std::string::npos ? Backslashed(scratch.Path()) : scratch.Path());
  }
  TRunOptions options;
  if (GetParam().relative) options.working_directory = scratch.Path();
  EXPECT_TRUE(Succeeded(RunMapfix({"-m", name}, options)));
  EXPECT_TRUE(HoldsBytes(path, kRewritten));
  EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"sub"});
}

INSTANTIATE_TEST_SUITE_P(Forms, Names,
                         ::testing::Values(TNameCase{"sub/data.map", true},
                                           TNameCase{"sub\\data.map", true},
                                           TNameCase{".\\sub\\..\\sub\\data.map", true},
                                           TNameCase{"@\\sub\\data.map", false},
                                           TNameCase{"@/sub/data.map", false},
                                           TNameCase{"\\\\?\\@\\sub\\data.map", false}));

// Names outside the ANSI code page reach the file through the wide command
// line; the error line shows the name in the ANSI code page.
TEST(Names, CharactersOutsideTheAnsiCodePageWork) {
  for (const std::string& name :
       {std::string("\xC3\xA9t\xC3\xA9.map"),                         // in most ANSI code pages
        std::string("\xD0\xBA\xD0\xB0\xD1\x80\xD1\x82\xD0\xB0.map"),  // Cyrillic
        std::string("\xE5\x9C\xB0\xE5\x9B\xB3.map")}) {               // CJK
    SCOPED_TRACE(name);
    TScratchDir scratch;
    const std::string path = scratch.File(name);
    WriteFileBytes(path, kContent);
    TRunOptions options;
    options.working_directory = scratch.Path();
    EXPECT_TRUE(Succeeded(RunMapfix({"-m", name}, options)));
    EXPECT_TRUE(HoldsBytes(path, kRewritten));
    EXPECT_TRUE(Succeeded(RunMapfix({"--map=" + path})));
    EXPECT_EQ(scratch.Entries(), std::vector<std::string>{name});

    const std::string missing = "no-" + name;
    EXPECT_TRUE(ShowsFileError(RunMapfix({"-m", missing}, options), "EFOpenError",
                               OpenMessage(Ansi(Wide(missing)))));
  }
}

// Two names that differ only outside the ANSI code page read the same in
// it; the option's own argument tells which is meant, and only that file
// is rewritten. A missing one is named in the error line by its ANSI bytes.
TEST(Names, TheOptionNamesTheFileMeantOfTwoTheAnsiCodePageCannotTellApart) {
  const std::string first = "\xD0\xB1.map";   // Cyrillic be
  const std::string second = "\xD0\xB2.map";  // Cyrillic ve
  if (Ansi(Wide(first)) != Ansi(Wide(second))) {
    GTEST_SKIP() << "this ANSI code page holds both names";
  }
  struct TCase {
    std::vector<std::string> arguments;
    std::string meant;
  };
  const TCase cases[] = {
      {{"-m", first, "-m", second}, second},
      {{first, "--map=" + second}, second},
      {{"--map=" + first, second}, first},
      {{"-m", second, first}, second},
  };
  for (const TCase& c : cases) {
    const std::string other = c.meant == first ? second : first;
    SCOPED_TRACE(c.arguments.front() + " " + c.arguments.back());
    TScratchDir scratch;
    WriteFileBytes(scratch.File(first), kContent);
    WriteFileBytes(scratch.File(second), kContent);
    TRunOptions options;
    options.working_directory = scratch.Path();
    EXPECT_TRUE(Succeeded(RunMapfix(c.arguments, options)));
    EXPECT_TRUE(HoldsBytes(scratch.File(c.meant), kRewritten));
    EXPECT_TRUE(HoldsBytes(scratch.File(other), kContent));
    EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{first, second}));
  }
  // Only the other file exists: the one meant is missing, whatever the
  // other's ANSI form, and the line shows the name in the ANSI code page.
  TScratchDir scratch;
  WriteFileBytes(scratch.File(first), kContent);
  TRunOptions options;
  options.working_directory = scratch.Path();
  EXPECT_TRUE(ShowsFileError(RunMapfix({first, "--map=" + second}, options), "EFOpenError",
                             OpenMessage(Ansi(Wide(second)))));
  EXPECT_TRUE(HoldsBytes(scratch.File(first), kContent));
  EXPECT_EQ(scratch.Entries(), std::vector<std::string>{first});
}

// Both names of a file keep sharing one content.
TEST(HardLinks, AreRewrittenInPlace) {
  TScratchDir scratch;
  const std::string first = scratch.File("a.map");
  const std::string second = scratch.File("b.map");
  WriteFileBytes(first, kContent);
  ASSERT_NE(::CreateHardLinkW(Wide(second).c_str(), Wide(first).c_str(), nullptr), 0);
  EXPECT_TRUE(Succeeded(RunMapfix({"-m", first})));
  EXPECT_TRUE(HoldsBytes(first, kRewritten));
  EXPECT_TRUE(HoldsBytes(second, kRewritten));
  EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{"a.map", "b.map"}));
}

// Map lines with ESC bytes and lone LFs, every line of which changes, as
// many as fit in size bytes; each line carries its number after the prefix.
std::string TileLines(std::size_t size, const std::string& suffix) {
  std::string content;
  for (int i = 0; content.size() < size; ++i) content += "tile\x1b" + std::to_string(i) + suffix;
  return content;
}

// How long a whole rewrite of the file takes, in milliseconds.
unsigned TimedRewrite(const std::string& path) {
  const ULONGLONG start = ::GetTickCount64();
  EXPECT_TRUE(Succeeded(RunMapfix({"-m", path})));
  return static_cast<unsigned>(::GetTickCount64() - start);
}

// Starts a rewrite of the file and ends it after the delay, as taskkill /F
// or Task Manager would.
void KillRewriteAfter(const std::string& path, unsigned milliseconds) {
  TMapfixProcess process({"-m", path});
  ::Sleep(milliseconds);
  process.Terminate();
  (void)process.Wait();
}

// Killed at random moments of an in-place rewrite (a file with a second
// name), as taskkill /F or a crash would: the next run, through the other
// name, finishes the rewrite from the journal, and nothing is left.
TEST(HardLinks, AKilledRewriteIsFinishedByTheNextRunThroughAnyName) {
  TScratchDir scratch;
  const std::string first = scratch.File("a.map");
  const std::string second = scratch.File("b.map");
  const std::string content = TileLines(std::size_t{24} << 20, "\x1bsurvey point\n");
  const std::string expected = Rewritten(content);
  WriteFileBytes(first, content);
  ASSERT_NE(::CreateHardLinkW(Wide(second).c_str(), Wide(first).c_str(), nullptr), 0);
  const unsigned run_time = TimedRewrite(first);
  unsigned seed = 2718;
  int mixes = 0;
  for (int attempt = 0; attempt < 5; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    WriteFileBytes(first, content);
    seed = seed * 1103515245U + 12345U;
    KillRewriteAfter(first, run_time / 10 + (seed >> 8) % (run_time + 1));
    const std::string left = ReadFileBytes(first);
    if (left != content && left != expected) ++mixes;
    EXPECT_TRUE(Succeeded(RunMapfix({"-m", second})));
    EXPECT_TRUE(HoldsBytes(first, expected));
    EXPECT_TRUE(HoldsBytes(second, expected));
    EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{"a.map", "b.map"}));
  }
  RecordProperty("kills that left a mix", mixes);
}

// Killed at random moments of a rewrite through a new file, most of them
// near its end, where the new file takes the old one's place: the name
// holds the old or the new content at every moment, and after the next run
// the new content and nothing beside it.
TEST(Replacement, AKillNeverLeavesTheNameEmpty) {
  TScratchDir scratch;
  const std::string path = scratch.File("data.map");
  const std::string content = TileLines(std::size_t{16} << 20, "\n");
  const std::string expected = Rewritten(content);
  WriteFileBytes(path, content);
  const unsigned run_time = TimedRewrite(path);
  unsigned seed = 31337;
  for (int attempt = 0; attempt < 8; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    WriteFileBytes(path, content);
    seed = seed * 1103515245U + 12345U;
    // The last fifth of the run, where the rename lies, most of the time.
    const unsigned from = attempt % 4 == 0 ? 0 : run_time * 4 / 5;
    KillRewriteAfter(path, from + (seed >> 8) % (run_time - from + 1));
    const std::string left = ReadFileBytes(path);
    EXPECT_TRUE(left == content || left == expected) << "a name without the old or new content";
    EXPECT_TRUE(Succeeded(RunMapfix({"-m", path})));
    EXPECT_TRUE(HoldsBytes(path, expected));
    EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"data.map"});
  }
}

// A file of the given size whose first and last bytes are known, without
// writing the rest (sparse where the file system allows).
bool MakeLargeFile(const std::string& path, std::uint64_t size, const std::string& head,
                   const std::string& tail) {
  const HANDLE file = ::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(size - tail.size());
  const bool made =
      ::WriteFile(file, head.data(), static_cast<DWORD>(head.size()), &put, nullptr) != 0 &&
      ::SetFilePointerEx(file, at, nullptr, FILE_BEGIN) != 0 &&
      ::WriteFile(file, tail.data(), static_cast<DWORD>(tail.size()), &put, nullptr) != 0 &&
      put == tail.size();
  ::CloseHandle(file);
  return made;
}

std::uint64_t SizeOf(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (::GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data) == 0) return 0;
  return (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

// A file larger than the 32-bit program's whole address space is read
// through a piece at a time: 5 GiB, one line of NUL bytes between a first
// and a last line, already in form, so that it is read and not written.
TEST(AddressSpace, AFileLargerThanTheAddressSpaceIsReadThrough) {
  TScratchDir scratch;
  const std::string path = scratch.File("big.map");
  constexpr std::uint64_t kSize = std::uint64_t{5} << 30;
  const std::string head = "first line\r\n";
  const std::string tail = "\r\nlast line\r\n";
  if (!MakeLargeFile(path, kSize, head, tail)) {
    GTEST_SKIP() << "no room here for a sparse 5 GiB file";
  }
  EXPECT_TRUE(Succeeded(RunMapfix({"-m", path})));
  EXPECT_EQ(SizeOf(path), kSize);
  std::ifstream in(std::filesystem::path(Wide(path)), std::ios::binary);
  std::string read(head.size(), '\0');
  in.read(read.data(), static_cast<std::streamsize>(read.size()));
  EXPECT_EQ(read, head);
  in.seekg(static_cast<std::streamoff>(kSize - tail.size()));
  read.assign(tail.size(), '\0');
  in.read(read.data(), static_cast<std::streamsize>(read.size()));
  EXPECT_EQ(read, tail);
  EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"big.map"});
}

// Above 256 MiB, and growing: every line gains a CR. At 700 MiB the 32-bit
// program holds it only with the 4 GiB of address space that 64-bit Windows
// gives a program marked large-address-aware. Written and compared a block
// at a time, so that the 32-bit test itself has room.
TEST(AddressSpace, ALargeFileThatFitsIsRewrittenExactly) {
  TScratchDir scratch;
  const std::string path = scratch.File("large.map");
  std::string block;
  for (int i = 0; block.size() < (std::size_t{1} << 20); ++i) {
    block += "tile\x1b" + std::to_string(i) +
             "\x1b"
             "x\n";
  }
  const std::string rewritten_block = Rewritten(block);
  constexpr int kBlocks = 700;
  {
    std::ofstream out(std::filesystem::path(Wide(path)), std::ios::binary);
    for (int i = 0; i < kBlocks; ++i)
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    ASSERT_TRUE(out.flush());
  }
  EXPECT_TRUE(Succeeded(RunMapfix({"-m", path})));
  EXPECT_EQ(SizeOf(path), std::uint64_t{rewritten_block.size()} * kBlocks);
  std::ifstream in(std::filesystem::path(Wide(path)), std::ios::binary);
  std::string piece(rewritten_block.size(), '\0');
  for (int i = 0; i < kBlocks; ++i) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    ASSERT_EQ(piece, rewritten_block) << "block " << i;
  }
  EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"large.map"});
}

// The shown address lies in the code of mapfix.exe as the linker laid it
// out: the preferred image base plus the code's offset, in 32 bits.
TEST(RaiseAddress, LiesInTheImagesCodeAtItsPreferredBase) {
  const TRunResult result = RunMapfix({"-m", "no-such.map"});
  ASSERT_TRUE(result.out.starts_with("Exception at ")) << result.out;
  const std::uint32_t shown =
      static_cast<std::uint32_t>(std::stoul(result.out.substr(13, 8), nullptr, 16));
  std::ifstream image(std::filesystem::path(NativePath(MapfixBinary())), std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(image), {}};
  ASSERT_GT(bytes.size(), sizeof(IMAGE_DOS_HEADER));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(bytes.data());
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(bytes.data() + dos->e_lfanew);
  const auto base = static_cast<std::uint64_t>(nt->OptionalHeader.ImageBase);
  if (sizeof(void*) == 4) {
    EXPECT_EQ(base, 0x00400000U);
  }
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
  bool inside = false;
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
    if ((section->Characteristics & IMAGE_SCN_MEM_EXECUTE) == 0) continue;
    const auto begin = static_cast<std::uint32_t>(base + section->VirtualAddress);
    inside = inside || (shown >= begin && shown - begin < section->Misc.VirtualSize);
  }
  EXPECT_TRUE(inside) << result.out;
}

// Ctrl-Break in the middle of a rewrite leaves the old or the new content
// and nothing beside it.
TEST(ControlEvents, CtrlBreakDuringARewriteLeavesOldOrNewAndNoTemporary) {
  if (::GetConsoleWindow() == nullptr && ::AllocConsole() == 0) {
    GTEST_SKIP() << "no console to send a control event through";
  }
  TScratchDir scratch;
  const std::string path = scratch.File("data.map");
  const std::string content = TileLines(std::size_t{32} << 20, "\n");
  WriteFileBytes(path, content);
  const std::string expected = Rewritten(content);
  for (const int delay : {0, 20, 80}) {
    WriteFileBytes(path, content);
    TMapfixProcess process({"-m", path});
    ::Sleep(static_cast<DWORD>(delay));
    if (!process.SendControlEvent(true)) {
      GTEST_SKIP() << "this system does not deliver console control events (error "
                   << ::GetLastError() << ")";
    }
    const TRunResult result = process.Wait();
    const std::string now = ReadFileBytes(path);
    EXPECT_TRUE(now == content || now == expected) << "delay " << delay << ": a mix";
    EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"data.map"}) << "delay " << delay;
    // Stopped before it finished, as Windows tells it: never status 0.
    if (now == content) {
      EXPECT_EQ(static_cast<unsigned>(result.exit_status), 0xC000013AU) << "delay " << delay;
    }
  }
}

}  // namespace
}  // namespace mapfix_test
