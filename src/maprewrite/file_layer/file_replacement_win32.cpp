// Replacing a file on Windows.
//
// The new content goes to a new file in the same directory, which is
// deleted when its handle closes until the moment it takes the old one's
// place: a failure, an interrupt or a kill leaves nothing beside the file.
// ReplaceFileW puts it in place in one step and gives it the old file's
// attributes, ACL, alternate data streams, creation time and short name, so
// that the file keeps its identity in Windows' terms; a rename
// (MoveFileExW, or SetFileInformationByHandle with POSIX semantics, which
// needs Windows 10 and NTFS) would keep the new file's instead, and copying
// them first would leave a moment where the file has neither set.
// ReplaceFileW wants absolute names (wine refuses relative ones with error
// 267), so the names are made absolute once, before anything is written.
#include <windows.h>

#include <cstdint>

#include "maprewrite/file_layer/file_replacement.h"
#include "maprewrite/file_layer/interrupt_cleanup.h"
#include "maprewrite/file_layer/system_calls_win32.h"
#include "maprewrite/file_layer/windows_files.h"
#include "shell/native_names.h"

namespace fw {
namespace {

constexpr std::size_t kMaxNameStem = 200;
constexpr int kMaxAttempts = 100;

std::wstring FullPath(const std::wstring& name) {
  if (name.empty()) return {};
  const DWORD size = ::GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (size == 0) return {};
  std::wstring path(size, L'\0');
  const DWORD got = ::GetFullPathNameW(name.c_str(), size, path.data(), nullptr);
  if (got == 0 || got >= size) return {};
  path.resize(got);
  return path;
}

// Six letters or digits, different for every call. They need not be
// unpredictable: CREATE_NEW makes a clash fail, and the next attempt differs.
std::wstring UniqueSuffix() {
  static std::uint64_t counter = 0;
  std::uint64_t mix = ::GetTickCount64() ^ (std::uint64_t{::GetCurrentProcessId()} << 20) ^
                      (++counter * 0x9E3779B97F4A7C15U);
  static constexpr wchar_t kDigits[] =
      L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  constexpr std::uint64_t kBase = (sizeof kDigits / sizeof kDigits[0]) - 1;
  std::wstring suffix(6, L'0');
  for (wchar_t& c : suffix) {
    c = kDigits[mix % kBase];
    mix /= kBase;
  }
  return suffix;
}

bool SetDeleteOnClose(HANDLE handle, bool value) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = value ? TRUE : FALSE;
  return Sys().SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                          sizeof disposition) != 0;
}

// Errors that say the directory may not be written, as opposed to a
// shortage that the in-place road would meet as well.
bool IsRefusal(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT ||
         error == ERROR_NETWORK_ACCESS_DENIED;
}

// Gives the file back its old length, which drops whatever was reserved or
// written beyond it; the bytes before it were never touched.
[[noreturn]] void UndoGrowth(HANDLE file, std::uint64_t old_size) {
  (void)SetSize(file, old_size);
  RaiseWriteError();
}

// Puts the old bytes back after a failed overwrite.
[[noreturn]] void Restore(HANDLE file, std::string_view old_head, std::uint64_t old_size) {
  if (WriteAllAt(file, old_head, 0) && SetSize(file, old_size)) (void)Sys().FlushFileBuffers(file);
  RaiseWriteError();
}

// The content through the file's own handle, for a file whose other names
// must keep sharing it. The room is reserved and the tail written first, so
// that a full disk fails before the first old byte is overwritten; an
// interrupt waits until the file is whole.
void RewriteInPlace(const THandleStream& target, std::uint64_t old_size, std::string_view content) {
  const TBlockedInterrupts blocked;
  const HANDLE file = NativeHandle(target.Handle());
  const std::uint64_t new_size = content.size();
  const std::uint64_t kept = new_size < old_size ? new_size : old_size;
  if (new_size > old_size) {
    if (!SetSize(file, new_size) ||
        !WriteAllAt(file, content.substr(static_cast<std::size_t>(old_size)), old_size) ||
        Sys().FlushFileBuffers(file) == 0) {
      UndoGrowth(file, old_size);
    }
  }
  std::string old_head(static_cast<std::size_t>(old_size), '\0');
  if (target.ReadFullyAt(old_head.data(), old_head.size(), 0) != static_cast<ssize_t>(old_size)) {
    UndoGrowth(file, old_size);
  }
  if (!WriteAllAt(file, content.substr(0, static_cast<std::size_t>(kept)), 0) ||
      (new_size < old_size && !SetSize(file, new_size)) || Sys().FlushFileBuffers(file) == 0) {
    Restore(file, old_head, old_size);
  }
}

// A security descriptor from GetSecurityInfo, freed with it.
class TOwner {
 public:
  explicit TOwner(HANDLE file) {
    if (Sys().GetSecurityInfo(file, &owner_, &descriptor_) != ERROR_SUCCESS) owner_ = nullptr;
  }
  ~TOwner() {
    if (descriptor_ != nullptr) ::LocalFree(descriptor_);
  }
  TOwner(const TOwner&) = delete;
  TOwner& operator=(const TOwner&) = delete;
  TOwner(TOwner&&) = delete;
  TOwner& operator=(TOwner&&) = delete;

  [[nodiscard]] PSID Sid() const { return owner_; }

 private:
  PSID owner_ = nullptr;
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

// ReplaceFileW keeps the old file's ACL but not its owner: the new file is
// its creator's. Where that is someone else, the new file is given the old
// owner, which takes a privilege an ordinary user lacks; false when it
// cannot be given.
bool GiveOwner(HANDLE from, HANDLE to) {
  const TOwner wanted(from);
  const TOwner has(to);
  if (wanted.Sid() == nullptr || has.Sid() == nullptr) return false;
  if (::EqualSid(wanted.Sid(), has.Sid()) != 0) return true;
  const HANDLE owner_access = ::ReOpenFile(to, WRITE_OWNER,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
  if (owner_access == INVALID_HANDLE_VALUE) return false;
  const bool given = Sys().SetSecurityInfo(owner_access, wanted.Sid()) == ERROR_SUCCESS;
  Sys().CloseHandle(owner_access);
  return given;
}

// The claim's handle shares no writing, so it goes before the file is
// opened to be written; its status tells afterwards whether the file is
// still the one that was read.
const std::string& ReleasingClaim(const std::string& file_name, TFileClaim* claim) {
  if (claim != nullptr) claim->Release();
  return file_name;
}

}  // namespace

struct TFileReplacement::TState {
  TState(const std::string& file_name, TFileClaim* claim);

  void Write(std::string_view content);
  void Keep();
  void KeepAsItIs();

  bool CreateTemporary();
  // Whether the file is still the one claimed, checked by its name.
  [[nodiscard]] bool StillClaimed(const TFileStatus& claimed) const;

  TInterruptCleanup interrupt_cleanup_;
  std::string file_name_;
  TFileStream target_;
  std::wstring target_path_;  // absolute
  // Deleted when closed until it has taken the file's place.
  TFileHandle temporary_;
  std::wstring temporary_path_;
  bool in_place_ = false;
};

TFileReplacement::TState::TState(const std::string& file_name, TFileClaim* claim)
    : file_name_(file_name), target_(ReleasingClaim(file_name, claim), fmCreate) {
  if (claim != nullptr && (!target_.IsOpen() || !IsUnchanged(claim->Status(), target_.Status()))) {
    RaiseCreateError(file_name_);
  }
  target_path_ = FullPath(WideName(file_name));
  if (target_path_.empty()) RaiseCreateError(file_name_);
  // A second name would keep the old content: only the file itself serves both.
  if (target_.IsOpen() && target_.Status().links > 1) {
    in_place_ = true;
    return;
  }
  if (!CreateTemporary()) {
    const DWORD error = ::GetLastError();
    if (!target_.IsOpen()) RaiseCreateError(file_name_);
    if (!IsRefusal(error)) RaiseWriteError();
    in_place_ = true;
    return;
  }
  // A file whose owner the new one cannot have is rewritten through itself.
  if (target_.IsOpen() &&
      !GiveOwner(NativeHandle(target_.Handle()), NativeHandle(temporary_.Fd()))) {
    (void)temporary_.Close();  // deleted as it closes
    temporary_path_.clear();
    in_place_ = true;
  }
}

bool TFileReplacement::TState::CreateTemporary() {
  const std::size_t slash = target_path_.find_last_of(L"\\/");
  const std::wstring directory = target_path_.substr(0, slash + 1);
  const std::wstring base = target_path_.substr(slash + 1);
  const std::wstring stem = directory + L"." + base.substr(0, kMaxNameStem) + L".";
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    std::wstring path = stem + UniqueSuffix() + L".tmp";
    // The file and its deletion on close appear together, so that an
    // interrupt never finds one without the other.
    const TBlockedInterrupts blocked;
    // Shared in every way: ReplaceFileW opens it again while it is held.
    const HANDLE handle = Sys().CreateFileW(
        path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      return false;
    }
    if (!SetDeleteOnClose(handle, true)) {
      const DWORD error = ::GetLastError();
      Sys().CloseHandle(handle);
      (void)Sys().DeleteFileW(path.c_str());
      ::SetLastError(error);
      return false;
    }
    temporary_ = TFileHandle(AdoptHandle(handle));
    if (!temporary_.IsOpen()) return false;
    temporary_path_ = std::move(path);
    return true;
  }
  return false;
}

bool TFileReplacement::TState::StillClaimed(const TFileStatus& claimed) const {
  const HANDLE handle = Sys().CreateFileW(target_path_.c_str(), FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (handle == INVALID_HANDLE_VALUE) return false;
  TFileStatus now{};
  const bool same = StatusOf(handle, now) && IsUnchanged(claimed, now);
  Sys().CloseHandle(handle);
  return same;
}

// Held with no sharing since it was found unchanged: nobody can have
// written it since.
void TFileReplacement::TState::KeepAsItIs() {}

void TFileReplacement::TState::Write(std::string_view content) {
  if (in_place_) {
    RewriteInPlace(target_, target_.Status().st_size, content);
  } else if (!WriteAllAt(NativeHandle(temporary_.Fd()), content, 0)) {
    RaiseWriteError();
  }
}

void TFileReplacement::TState::Keep() {
  if (in_place_) return;  // on disk already
  const HANDLE temporary = NativeHandle(temporary_.Fd());
  if (Sys().FlushFileBuffers(temporary) == 0) RaiseWriteError();
  const bool existed = target_.IsOpen();
  const TFileStatus claimed = target_.Status();
  // ReplaceFileW opens the file itself, which the claim, sharing nothing,
  // would refuse. From here to the replacement others could open it; the
  // check below tells whether anyone changed it meanwhile.
  target_.Close();
  {
    const TBlockedInterrupts blocked;
    if (existed && !StillClaimed(claimed)) RaiseCreateError(file_name_);
    // ReplaceFileW opens the new file itself, sharing nothing: it must be
    // closed first, and from here a failure removes it by name.
    if (!SetDeleteOnClose(temporary, false)) RaiseWriteError();
    (void)temporary_.Close();
    const BOOL replaced =
        existed ? Sys().ReplaceFileW(target_path_.c_str(), temporary_path_.c_str(),
                                     0)
                : Sys().MoveFileExW(temporary_path_.c_str(), target_path_.c_str(),
                                    MOVEFILE_WRITE_THROUGH);
    if (replaced == 0) {
      // With no backup named, this error means the old file is gone and
      // the new one still has its temporary name: it must get the file's,
      // and is never deleted, since it now holds the only content.
      const bool old_gone = existed && ::GetLastError() == ERROR_UNABLE_TO_MOVE_REPLACEMENT &&
                            ::GetFileAttributesW(target_path_.c_str()) == INVALID_FILE_ATTRIBUTES;
      if (!old_gone) {
        (void)Sys().DeleteFileW(temporary_path_.c_str());
        temporary_path_.clear();
        RaiseWriteError();
      }
      if (Sys().MoveFileExW(temporary_path_.c_str(), target_path_.c_str(),
                            MOVEFILE_WRITE_THROUGH) == 0) {
        temporary_path_.clear();
        RaiseWriteError();
      }
    }
  }
  temporary_path_.clear();
}

TFileReplacement::TFileReplacement(const std::string& file_name, TFileClaim* claim)
    : state_(std::make_unique<TState>(file_name, claim)) {}

TFileReplacement::~TFileReplacement() = default;

const TFileStream& TFileReplacement::Current() const { return state_->target_; }

void TFileReplacement::Write(std::string_view content) { state_->Write(content); }

void TFileReplacement::Keep() { state_->Keep(); }

void TFileReplacement::KeepAsItIs() { state_->KeepAsItIs(); }

// No journal is kept here, and a leftover new file deletes itself when its
// handle closes.
void FinishInterruptedReplacement(const std::string& /*file_name*/) {}

}  // namespace fw
