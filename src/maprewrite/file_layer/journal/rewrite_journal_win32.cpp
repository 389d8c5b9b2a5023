// The journal of an in-place rewrite on Windows lies in the user's own
// %LOCALAPPDATA%\NAME folder, which Windows gives the user alone, named by
// the file's volume serial number and file index: every name of the file
// leads to it, and both numbers outlive a restart. Until it is sealed it is
// deleted when its handle closes, so that a kill or a control event while
// it is written takes it along; sealed, it is flushed before the first old
// byte is overwritten and deleted once the new content is on disk. The next
// run on the file finishes what a kill or a power cut cut short, when the
// file is still as the rewrite left it (journal_format.h), and removes a
// journal that a power cut left unsealed: its file was never touched.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "maprewrite/file_layer/journal/journal_format.h"
#include "maprewrite/file_layer/journal/rewrite_journal.h"
#include "maprewrite/file_layer/names/leftover_name.h"
#include "maprewrite/file_layer/names/state_folder.h"
#include "maprewrite/file_layer/stream/windows_files.h"
#include "maprewrite/file_layer/sys/file_system.h"
#include "maprewrite/file_layer/sys/interrupt_cleanup.h"
#include "maprewrite/file_layer/sys/system_calls_win32.h"
#include "shell/file_name.h"

namespace fw {
namespace {

// The folder, made when create says so; empty when there is none.
std::wstring JournalFolder(const TFileSystem& files, bool create) {
  if (files.StateFolderName().empty()) return {};
  TSystemCalls& calls = files.Calls();
  PWSTR local = nullptr;
  if (calls.GetKnownFolderPath(FOLDERID_LocalAppData, &local) != S_OK) {
    ::CoTaskMemFree(local);
    return {};
  }
  std::wstring folder = std::wstring(local) + L"\\" + NativeTextOf(files.StateFolderName());
  ::CoTaskMemFree(local);
  if (create && calls.CreateDirectoryW(folder.c_str()) == 0 &&
      ::GetLastError() != ERROR_ALREADY_EXISTS) {
    return {};
  }
  return folder;
}

std::wstring FolderEntry(const std::wstring& folder, const TFileStatus& status,
                         const wchar_t* extension) {
  wchar_t name[64];
  std::swprintf(name, 64, L"\\%08lx-%016llx%ls", static_cast<unsigned long>(status.volume),
                static_cast<unsigned long long>(status.index), extension);
  return folder + name;
}

std::wstring JournalPath(const std::wstring& folder, const TFileStatus& status) {
  return FolderEntry(folder, status, L".journal");
}

// Written at Begin and replaced by the real header only as the journal is
// sealed: a journal that still has it was never applied to anything.
bool IsUnsealed(const TJournalHeader& header, std::size_t got) {
  static const TJournalHeader kPlaceholder{};
  return got < sizeof header || std::memcmp(&header, &kPlaceholder, sizeof header) == 0;
}

// Removes the file at path if nobody holds it: what a run that died while
// it wrote its journal left under a name of its own (older runs wrote it as
// NAME.journal.new). A live run shares nothing of its journal, so that
// the open fails and it is left alone.
void RemoveIfNotHeld(TSystemCalls& calls, const std::wstring& path) {
  const HANDLE handle =
      calls.CreateFileW(path.c_str(), DELETE, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (handle == INVALID_HANDLE_VALUE) return;  // the usual case: none
  (void)SetDeleteOnClose(calls, handle, true);
  calls.CloseHandle(handle);
}

std::string Utf8(const std::wstring& wide) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                        nullptr, nullptr);
  return text;
}

std::wstring FromUtf8(const std::string& text) {
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// Deletes the journal held open at fd, whose path is path; by its name
// once it is closed, where the handle cannot do it. A kWrite failure.
TStatus DeleteJournal(TSystemCalls& calls, TFileHandle& journal, const std::wstring& path) {
  const bool deleted = SetDeleteOnClose(calls, NativeHandle(journal.Fd()), true).Ok();
  journal = TFileHandle();
  if (deleted || calls.DeleteFileW(path.c_str()) != 0) return {};
  return SystemFailure(TFailureKind::kWrite);
}

// A kRead failure when the size cannot be had, which is not a damaged
// journal.
TResult<std::uint64_t> SizeOf(TSystemCalls& calls, HANDLE handle) {
  LARGE_INTEGER size{};
  if (calls.GetFileSizeEx(handle, &size) == 0) return SystemFailure(TFailureKind::kRead);
  return static_cast<std::uint64_t>(size.QuadPart);
}

// Why a rewrite left unfinished is left as it is, the file and the journal
// untouched: a failure shown as EFCreateError.
TFailure LeftAlone(std::errc reason) { return FailureOf(TFailureKind::kCreate, reason); }

}  // namespace

// The note: the new file's volume, index, size and last-write time (the
// index alone may be given again at once, as wine's hosts do), then its
// path, in UTF-8.
TResult<bool> NoteReplacement(const TFileSystem& files, const TFileStatus& target,
                              const std::wstring& temporary_path, const TFileStatus& temporary) {
  TSystemCalls& calls = files.Calls();
  const std::wstring folder = JournalFolder(files, true);
  if (folder.empty()) return false;
  const std::wstring path = FolderEntry(folder, target, L".replacing");
  char head[96];
  std::snprintf(head, sizeof head, "%08lx %016llx %016llx %016llx\n",
                static_cast<unsigned long>(temporary.volume),
                static_cast<unsigned long long>(temporary.index),
                static_cast<unsigned long long>(temporary.st_size),
                static_cast<unsigned long long>(temporary.last_write));
  const std::string note = head + Utf8(temporary_path);
  const HANDLE handle =
      calls.CreateFileW(path.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  if (handle == INVALID_HANDLE_VALUE) {
    const TFailure failure = SystemFailure(TFailureKind::kWrite);
    const auto error = WindowsError(failure);
    // As for a journal: a folder that takes no file is no place for one.
    if (error == ERROR_ACCESS_DENIED || error == ERROR_PATH_NOT_FOUND) return false;
    return failure;
  }
  TFileHandle file(calls, AdoptHandle(calls, handle));
  if (!file.IsOpen()) return SystemFailure(TFailureKind::kWrite);
  TStatus written = WriteFullyAt(calls, file.Fd(), note, 0);
  if (written && calls.FlushFileBuffers(handle) == 0) written = SystemFailure(TFailureKind::kWrite);
  file = TFileHandle();
  if (!written) {
    (void)calls.DeleteFileW(path.c_str());
    return written.Failure();
  }
  return true;
}

void ForgetReplacement(const TFileSystem& files, const TFileStatus& target) {
  const std::wstring folder = JournalFolder(files, false);
  if (!folder.empty())
    (void)files.Calls().DeleteFileW(FolderEntry(folder, target, L".replacing").c_str());
}

void RemoveNotedLeftover(const TFileSystem& files, const TFileStatus& target,
                         const std::wstring& target_path) {
  TSystemCalls& calls = files.Calls();
  const std::wstring folder = JournalFolder(files, false);
  if (folder.empty()) return;
  const std::wstring note_path = FolderEntry(folder, target, L".replacing");
  const HANDLE note =
      calls.CreateFileW(note_path.c_str(), GENERIC_READ, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (note == INVALID_HANDLE_VALUE) return;  // the usual case
  std::string text(4096, '\0');
  DWORD got = 0;
  const bool read =
      calls.ReadFile(note, text.data(), static_cast<DWORD>(text.size()), &got, nullptr) != 0;
  calls.CloseHandle(note);
  if (!read) return;
  text.resize(got);
  unsigned long volume = 0;
  unsigned long long index = 0;
  unsigned long long size = 0;
  unsigned long long last_write = 0;
  const std::size_t line_end = text.find('\n');
  if (line_end == std::string::npos || std::sscanf(text.c_str(), "%8lx %16llx %16llx %16llx",
                                                   &volume, &index, &size, &last_write) != 4) {
    (void)calls.DeleteFileW(note_path.c_str());
    return;
  }
  const std::wstring leftover = FromUtf8(text.substr(line_end + 1));
  // Beside the file, under a name of the new file's form for it.
  const std::size_t slash = target_path.find_last_of(L"\\/");
  const std::wstring stem =
      target_path.substr(0, slash + 1) +
      LeftoverStem<wchar_t>(std::wstring_view(target_path).substr(slash + 1), L"");
  if (IsLeftoverName<wchar_t>(leftover, stem)) {
    const HANDLE file = calls.CreateFileW(leftover.c_str(), FILE_READ_ATTRIBUTES | DELETE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (file != INVALID_HANDLE_VALUE) {
      // Still the very file noted, with no other name: nobody's but ours.
      if (const TResult<TFileStatus> status = StatusOf(calls, file);
          status && status->volume == volume && status->index == index && status->st_size == size &&
          status->last_write == last_write && status->links == 1) {
        (void)SetDeleteOnClose(calls, file, true);
      }
      calls.CloseHandle(file);
    }
  }
  (void)calls.DeleteFileW(note_path.c_str());
}
TResult<TRewriteJournal::TBegun> TRewriteJournal::Begin(int file_fd, const TFileStatus& status) {
  TSystemCalls& calls = files_.Calls();
  const std::wstring folder = JournalFolder(files_, true);
  if (folder.empty()) return TBegun::kNoPlace;
  file_fd_ = file_fd;
  status_ = status;
  const std::wstring path = JournalPath(folder, status);
  // A journal already there is one the load judged and kept: the rewrite
  // goes no further (CREATE_NEW tells one that appears meanwhile).
  // Shares nothing, so that no other run takes it for one whose writer is
  // gone. It and its deletion on close appear together for a control
  // event; a kill between the two leaves it empty, which the next run
  // removes as unsealed.
  const TBlockedInterrupts blocked(calls);
  const HANDLE handle = calls.CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
  if (handle == INVALID_HANDLE_VALUE) {
    const TFailure failure = SystemFailure(TFailureKind::kWrite);
    const auto error = WindowsError(failure);
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
      return FailureOf(TFailureKind::kWrite, std::errc::file_exists);
    }
    if (error == ERROR_ACCESS_DENIED || error == ERROR_PATH_NOT_FOUND) return TBegun::kNoPlace;
    return failure;
  }
  if (TStatus deleting = SetDeleteOnClose(calls, handle, true); !deleting) {
    calls.CloseHandle(handle);
    (void)calls.DeleteFileW(path.c_str());  // just made, and held by nobody else
    return deleting.Failure();
  }
  journal_ = TFileHandle(calls, AdoptHandle(calls, handle));
  if (!journal_.IsOpen()) return SystemFailure(TFailureKind::kWrite);
  name_ = Utf8(path);
  const TJournalHeader placeholder{};
  if (TStatus written = WriteFullyAt(
          calls, journal_.Fd(),
          std::string_view(reinterpret_cast<const char*>(&placeholder), sizeof placeholder), 0);
      !written) {
    return GiveUp(written.Failure());
  }
  return TBegun::kJournalled;
}

TResult<TRewriteJournal::TBegun> TRewriteJournal::Seal(std::uint64_t new_size) {
  TSystemCalls& calls = files_.Calls();
  const HANDLE handle = NativeHandle(journal_.Fd());
  TJournalHeader header = NewJournalHeader(status_.st_size, new_size);
  header.file_id = status_.volume;
  header.has_file_id2 = 1;
  header.file_id2 = status_.index;
  std::uint64_t at = kContentOffset + new_size;
  bool write_failed = false;
  const auto write = [&calls, fd = journal_.Fd(), &at,
                      &write_failed](std::string_view bytes) -> TStatus {
    if (TStatus written = WriteFullyAt(calls, fd, bytes, at); !written) {
      write_failed = true;
      return written;
    }
    at += bytes.size();
    return {};
  };
  if (TStatus sealed = SealJournalBody(calls, file_fd_, journal_.Fd(), write, header); !sealed) {
    // A read that failed leaves the journal to go with the object.
    if (!write_failed) return sealed.Failure();
    return GiveUp(sealed.Failure());
  }
  if (TStatus written =
          WriteFullyAt(calls, journal_.Fd(),
                       std::string_view(reinterpret_cast<const char*>(&header), sizeof header), 0);
      !written) {
    return GiveUp(written.Failure());
  }
  if (calls.FlushFileBuffers(handle) == 0) return GiveUp(SystemFailure(TFailureKind::kWrite));
  // Whole on disk, it stays from here: it is what the next run finishes
  // from.
  if (TStatus kept = SetDeleteOnClose(calls, handle, false); !kept) return GiveUp(kept.Failure());
  marked_ = true;
  return TBegun::kJournalled;
}

void TRewriteJournal::Discard() { (void)Remove(); }

TStatus TRewriteJournal::Remove() {
  if (!journal_.IsOpen()) return {};
  TStatus deleted = DeleteJournal(files_.Calls(), journal_, FromUtf8(name_));
  name_.clear();
  file_fd_ = -1;
  marked_ = false;
  return deleted;
}

namespace {

// Whether the sealed journal is whole and the one written for the file
// with the status; a kRead failure where that cannot be read.
TResult<bool> IsJournalOf(TSystemCalls& calls, const TFileHandle& journal,
                          const TJournalHeader& header, const TFileStatus& status) {
  const TResult<std::uint64_t> size = SizeOf(calls, NativeHandle(journal.Fd()));
  if (!size) return size.Failure();
  if (!IsJournalHeader(header, *size) || header.file_id != status.volume ||
      header.has_file_id2 == 0 || header.file_id2 != status.index) {
    return false;
  }
  return IsWholeJournal(calls, journal.Fd(), header);
}

// Brings the file, held at file_handle with the status, to the new content
// from the journal, flushed; a kWrite failure.
TStatus ApplyToFile(TSystemCalls& calls, const TFileHandle& file, const TFileStatus& status,
                    const TFileHandle& journal, const TJournalHeader& header) {
  const HANDLE file_handle = NativeHandle(file.Fd());
  // Grown first, as the rewrite itself does, so that a kill in the
  // middle leaves a state the next run still takes for the rewrite's.
  if (header.new_size > status.st_size) {
    if (TStatus grown = SetSize(calls, file_handle, header.new_size); !grown) return grown;
    if (calls.FlushFileBuffers(file_handle) == 0) return SystemFailure(TFailureKind::kWrite);
  }
  if (TStatus applied = ApplyJournal(calls, journal.Fd(), header,
                                     [&calls, &file](std::string_view bytes, std::uint64_t at) {
                                       return WriteFullyAt(calls, file.Fd(), bytes, at);
                                     });
      !applied) {
    return applied;
  }
  if (TStatus cut = SetSize(calls, file_handle, header.new_size); !cut) return cut;
  if (calls.FlushFileBuffers(file_handle) == 0) return SystemFailure(TFailureKind::kWrite);
  return {};
}

// Judges the file, held at file with the status, against the journal held
// at path, and finishes the rewrite where the file is still in a state it
// left; then removes the journal.
TStatus FinishFromJournal(TSystemCalls& calls, const TFileHandle& file, const TFileStatus& status,
                          TFileHandle& journal, const std::wstring& path) {
  TJournalHeader header;
  const TResult<std::size_t> got = ReadFullyAt(calls, journal.Fd(), &header, sizeof header, 0);
  if (!got) return got.Failure();
  if (IsUnsealed(header, *got)) {
    (void)DeleteJournal(calls, journal, path);
    return {};
  }
  const TResult<bool> ours = IsJournalOf(calls, journal, header, status);
  if (!ours) return ours.Failure();
  if (!*ours) return LeftAlone(std::errc::bad_message);
  const TResult<TFileState> state =
      JudgeFile(calls, file.Fd(), status.st_size, journal.Fd(), header);
  if (!state) return state.Failure();
  switch (*state) {
    case TFileState::kChanged:
      return LeftAlone(std::errc::operation_canceled);
    case TFileState::kResumable:
      if (TStatus applied = ApplyToFile(calls, file, status, journal, header); !applied) {
        return applied;
      }
      break;
    case TFileState::kComplete:
      break;
  }
  return DeleteJournal(calls, journal, path);
}

}  // namespace

TStatus FinishInterruptedRewrite(const TFileSystem& files, const TFileName& file_name) {
  TSystemCalls& calls = files.Calls();
  const std::wstring folder = JournalFolder(files, false);
  if (folder.empty()) return {};
  const std::wstring& wide = file_name.Native();
  if (wide.empty()) return {};  // the load says why
  TFileStatus first{};
  {
    // The usual case, no journal, costs a look at the file and two at the
    // folder.
    const HANDLE probe = calls.CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (probe == INVALID_HANDLE_VALUE) return {};  // the load says why
    const TResult<TFileStatus> known = StatusOf(calls, probe);
    calls.CloseHandle(probe);
    if (!known) return {};
    first = *known;
  }
  const std::wstring path = JournalPath(folder, first);
  RemoveIfNotHeld(calls, path + L".new");
  if (calls.GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return {};

  // A control event waits until the journal is applied and gone, then ends
  // the run as an interrupted one; without the handler the run would go
  // on, or end with 0 under wine, with the file half rewritten.
  const TInterruptCleanup handler;
  const TBlockedInterrupts blocked(calls);

  // Held with no sharing while it is judged and finished: another run, or
  // the writer itself, is not at work on it meanwhile.
  const HANDLE file_handle = calls.CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (file_handle == INVALID_HANDLE_VALUE) {
    const TFailure failure = SystemFailure(TFailureKind::kOpen);
    if (WindowsError(failure) == ERROR_ACCESS_DENIED) return AsKind(failure, TFailureKind::kCreate);
    return failure;
  }
  const TFileHandle file(calls, AdoptHandle(calls, file_handle));
  if (!file.IsOpen()) return FailureOf(TFailureKind::kOpen, std::errc::too_many_files_open);
  const TResult<TFileStatus> held = StatusOf(calls, file_handle);
  if (!held) return held.Failure();
  if (held->volume != first.volume || held->index != first.index) {
    return FailureOf(TFailureKind::kOpen, std::errc::io_error);
  }
  const HANDLE journal_handle = calls.CreateFileW(path.c_str(), GENERIC_READ | DELETE, 0,
                                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (journal_handle == INVALID_HANDLE_VALUE) {
    const TFailure failure = SystemFailure(TFailureKind::kOpen);
    if (WindowsError(failure) == ERROR_FILE_NOT_FOUND) return {};  // finished meanwhile
    return failure;
  }
  TFileHandle journal(calls, AdoptHandle(calls, journal_handle));
  return FinishFromJournal(calls, file, *held, journal, path);
}

}  // namespace fw
