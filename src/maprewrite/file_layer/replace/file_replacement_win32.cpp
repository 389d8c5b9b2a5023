// Replacing a file on Windows.
//
// The new content goes to a new file in the same directory, which is
// deleted when its handle closes until the moment it takes the old one's
// place: a failure, an interrupt or a kill leaves nothing beside the file.
// Before that moment it is given the old file's attributes, creation time,
// owner and ACL; then one rename through its own handle puts it in place,
// replacing the old file in the same step, so that the name never holds
// neither (ReplaceFileW, which moves the old file aside first, could leave
// it empty). A file with alternate data streams, which a new file would
// not have, is rewritten in place, and so is one that the rename may not
// replace while it could be written (another program holds it for its
// attributes only). The file keeps its own name: the one
// the held handle gives, not an 8.3 short name or another case typed for
// it.
#include <windows.h>

#include <aclapi.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "maprewrite/file_layer/journal/in_place_rewrite.h"
#include "maprewrite/file_layer/journal/rewrite_journal.h"
#include "maprewrite/file_layer/names/leftover_name.h"
#include "maprewrite/file_layer/replace/file_replacement.h"
#include "maprewrite/file_layer/replace/system_replacement.h"
#include "maprewrite/file_layer/stream/windows_files.h"
#include "maprewrite/file_layer/sys/file_system.h"
#include "maprewrite/file_layer/sys/interrupt_cleanup.h"
#include "maprewrite/file_layer/sys/system_calls_win32.h"

namespace fw {
namespace {

std::wstring FullPath(TSystemCalls& calls, const std::wstring& name) {
  if (name.empty()) return {};
  const DWORD size = calls.GetFullPathNameW(name.c_str(), 0, nullptr);
  if (size == 0) return {};
  std::wstring path(size, L'\0');
  const DWORD got = calls.GetFullPathNameW(name.c_str(), size, path.data());
  if (got == 0 || got >= size) return {};
  path.resize(got);
  return path;
}

// The file's own name, as the system keeps it, for the open handle; empty
// when it cannot be had.
std::wstring FinalPath(TSystemCalls& calls, HANDLE handle) {
  const DWORD size = calls.GetFinalPathNameByHandleW(handle, nullptr, 0, FILE_NAME_NORMALIZED);
  if (size == 0) return {};
  std::wstring path(size, L'\0');
  const DWORD got =
      calls.GetFinalPathNameByHandleW(handle, path.data(), size, FILE_NAME_NORMALIZED);
  if (got == 0 || got >= size) return {};
  path.resize(got);
  return path;
}

// Errors that say the file system keeps no streams, or no ACLs.
bool IsNotKept(DWORD error) {
  return error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ||
         error == ERROR_INVALID_PARAMETER;
}

// Whether the file may have a named stream besides its content. A file
// system without streams has none; any other failure to tell is taken for
// streams, which only the file itself keeps.
bool MayHaveNamedStreams(TSystemCalls& calls, const std::wstring& path) {
  WIN32_FIND_STREAM_DATA stream{};
  const HANDLE search = calls.FindFirstStreamW(path.c_str(), &stream);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    return error != ERROR_HANDLE_EOF && !IsNotKept(error);
  }
  bool named = false;
  do {
    named = named || std::wstring_view(stream.cStreamName) != L"::$DATA";
  } while (!named && calls.FindNextStreamW(search, &stream) != 0);
  named = named || ::GetLastError() != ERROR_HANDLE_EOF;
  (void)calls.FindClose(search);
  return named;
}

// Errors that say the directory may not be written, as opposed to a
// shortage that the in-place road would meet as well.
bool IsRefusal(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT ||
         error == ERROR_NETWORK_ACCESS_DENIED;
}

// A security descriptor from GetSecurityInfo, freed with it.
class TOwner {
 public:
  TOwner(TSystemCalls& calls, HANDLE file)
      : error_(calls.GetSecurityInfo(file, &owner_, &descriptor_)) {}
  ~TOwner() {
    if (descriptor_ != nullptr) ::LocalFree(descriptor_);
  }
  TOwner(const TOwner&) = delete;
  TOwner& operator=(const TOwner&) = delete;
  TOwner(TOwner&&) = delete;
  TOwner& operator=(TOwner&&) = delete;

  // ERROR_SUCCESS, or why the owner is not known.
  [[nodiscard]] DWORD Error() const {
    return error_ != ERROR_SUCCESS || owner_ != nullptr ? error_ : ERROR_INVALID_SECURITY_DESCR;
  }
  [[nodiscard]] PSID Sid() const { return owner_; }

 private:
  PSID owner_ = nullptr;
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  DWORD error_;
};

// A new file is its creator's. Where that is someone else, the new file is
// given the old owner, which takes a privilege an ordinary user lacks. A
// kCreate failure when it cannot be given.
TStatus GiveOwner(TSystemCalls& calls, HANDLE from, HANDLE to) {
  const TOwner wanted(calls, from);
  if (wanted.Error() != ERROR_SUCCESS) return WindowsFailure(TFailureKind::kCreate, wanted.Error());
  const TOwner has(calls, to);
  if (has.Error() != ERROR_SUCCESS) return WindowsFailure(TFailureKind::kCreate, has.Error());
  if (::EqualSid(wanted.Sid(), has.Sid()) != 0) return {};
  const HANDLE owner_access =
      calls.ReOpenFile(to, WRITE_OWNER, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  if (owner_access == INVALID_HANDLE_VALUE) return SystemFailure(TFailureKind::kCreate);
  const DWORD error = calls.SetSecurityInfo(owner_access, wanted.Sid());
  calls.CloseHandle(owner_access);
  if (error != ERROR_SUCCESS) return WindowsFailure(TFailureKind::kCreate, error);
  return {};
}

// A file's ACL, freed with it.
class TAcl {
 public:
  TAcl(TSystemCalls& calls, HANDLE file)
      : error_(calls.GetDaclSecurityInfo(file, &acl_, &descriptor_)) {
    if (error_ != ERROR_SUCCESS) {
      acl_ = nullptr;
      descriptor_ = nullptr;
    }
  }
  ~TAcl() {
    if (descriptor_ != nullptr) ::LocalFree(descriptor_);
  }
  TAcl(const TAcl&) = delete;
  TAcl& operator=(const TAcl&) = delete;
  TAcl(TAcl&&) = delete;
  TAcl& operator=(TAcl&&) = delete;

  [[nodiscard]] bool Known() const { return descriptor_ != nullptr; }
  // ERROR_SUCCESS, or why the ACL is not known.
  [[nodiscard]] DWORD Error() const {
    return error_ != ERROR_SUCCESS || descriptor_ != nullptr ? error_
                                                             : ERROR_INVALID_SECURITY_DESCR;
  }
  [[nodiscard]] PACL Acl() const { return acl_; }
  [[nodiscard]] bool Protected() const {
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    return ::GetSecurityDescriptorControl(descriptor_, &control, &revision) != 0 &&
           (control & SE_DACL_PROTECTED) != 0;
  }
  // The same entries, byte for byte (or both without an ACL).
  [[nodiscard]] bool operator==(const TAcl& other) const {
    if (acl_ == nullptr || other.acl_ == nullptr) return acl_ == other.acl_;
    return acl_->AclSize == other.acl_->AclSize &&
           std::memcmp(acl_, other.acl_, acl_->AclSize) == 0 && Protected() == other.Protected();
  }

 private:
  PACL acl_ = nullptr;
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  DWORD error_;
};

// Gives the new file the old one's ACL, unless it has it already (as one
// inherited from the same folder does). A kCreate failure when it cannot
// be given, since a new file with another ACL could let others in.
TStatus GiveAcl(TSystemCalls& calls, HANDLE from, HANDLE to) {
  const TAcl wanted(calls, from);
  if (IsNotKept(wanted.Error())) return {};  // a file system without ACLs
  if (!wanted.Known()) return WindowsFailure(TFailureKind::kCreate, wanted.Error());
  if (const TAcl has(calls, to); has.Known() && has == wanted) return {};
  const SECURITY_INFORMATION which =
      DACL_SECURITY_INFORMATION | (wanted.Protected() ? PROTECTED_DACL_SECURITY_INFORMATION
                                                      : UNPROTECTED_DACL_SECURITY_INFORMATION);
  const HANDLE dac_access =
      calls.ReOpenFile(to, WRITE_DAC, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  if (dac_access == INVALID_HANDLE_VALUE) return SystemFailure(TFailureKind::kCreate);
  const DWORD error = calls.SetDaclSecurityInfo(dac_access, which, wanted.Acl());
  calls.CloseHandle(dac_access);
  if (error != ERROR_SUCCESS) return WindowsFailure(TFailureKind::kCreate, error);
  return {};
}

// Gives the new file the old one's attributes (hidden, system, archive and
// the rest) and creation time, and its ACL, before it takes its place. A
// kCreate failure.
TStatus GiveAttributes(TSystemCalls& calls, HANDLE from, HANDLE to) {
  FILE_BASIC_INFO basic{};
  if (calls.GetFileInformationByHandleEx(from, FileBasicInfo, &basic, sizeof basic) == 0) {
    return SystemFailure(TFailureKind::kCreate);
  }
  // Zero times are left as they are: only the creation time is the old one.
  basic.LastAccessTime.QuadPart = 0;
  basic.LastWriteTime.QuadPart = 0;
  basic.ChangeTime.QuadPart = 0;
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (calls.SetFileInformationByHandle(to, FileBasicInfo, &basic, sizeof basic) == 0) {
    return SystemFailure(TFailureKind::kCreate);
  }
  return GiveAcl(calls, from, to);
}

// Renames the open file to the name to, replacing what has that name when
// replace is true, in one step: with POSIX semantics where the system has
// them (Windows 10 and NTFS), else a plain rename by handle, else by name.
// Without replace, a file that took the name meanwhile is never replaced.
TStatus RenameOver(TSystemCalls& calls, HANDLE file, const std::wstring& from,
                   const std::wstring& to, bool replace) {
  constexpr auto kRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);  // FileRenameInfoEx
  constexpr DWORD kReplaceIfExists = 0x1;
  constexpr DWORD kPosixSemantics = 0x2;
  const auto taken = [](const TStatus& renamed) {
    const auto error = WindowsError(renamed.Failure());
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
  };
  TStatus renamed = RenameByHandle(calls, file, to, kRenameInfoEx,
                                   (replace ? kReplaceIfExists : 0) | kPosixSemantics);
  if (renamed || taken(renamed)) return renamed;
  renamed = RenameByHandle(calls, file, to, FileRenameInfo, replace ? 1 : 0);
  if (renamed || taken(renamed)) return renamed;
  if (calls.MoveFileExW(from.c_str(), to.c_str(),
                        (replace ? MOVEFILE_REPLACE_EXISTING : 0) | MOVEFILE_WRITE_THROUGH) == 0) {
    return SystemFailure(TFailureKind::kWrite);
  }
  return {};
}

class TWin32Replacement final : public TSystemReplacement {
 public:
  // As ClaimForReplacement.
  static TResult<std::unique_ptr<TSystemReplacement>> Claim(const TFileSystem& files,
                                                            const TFileName& file_name,
                                                            TFileStream* claim);

  TStream* Current() override;
  TStatus Start(std::uint64_t same) override;
  TStatus Append(std::string_view bytes) override;
  TResult<std::shared_ptr<TStream>> Keep() override;
  // Held with no sharing since it was found unchanged: nobody can have
  // written it since.
  TResult<std::shared_ptr<TStream>> KeepAsItIs() override { return ReadAgain(target_.Status()); }

 private:
  // Opens the file to be written; Claim checks what it found.
  TWin32Replacement(const TFileSystem& files, const TFileName& file_name, TFileStream* claim);
  // The checks of Claim, and what the road depends on: a kCreate failure.
  [[nodiscard]] TStatus Hold();
  // Gives the new file the old one's owner, attributes and ACL; a kCreate
  // failure when it cannot have them all.
  [[nodiscard]] TStatus GiveIdentity();
  // Makes the new file where that road is open; a failure where neither
  // road is.
  [[nodiscard]] TResult<TRoad> ChooseRoad();

  // A kCreate failure, with the system's error.
  [[nodiscard]] TStatus CreateTemporary();
  // For a claim, whose handle was closed for the one that holds the file:
  // the file opened again to be read, shared in every way now that the
  // save is done; a stream that fails every read where that cannot be had.
  std::shared_ptr<TStream> ReadAgain(const TFileStatus& held);
  // Whether the file is still the one claimed, checked by its name.
  [[nodiscard]] bool StillClaimed(const TFileStatus& claimed) const;
  // Where the rename over the file was refused although it could be
  // written (another program holds it for its attributes only, or its
  // ACL denies deleting it): the new file's content is written through the
  // file itself, with its journal, if it is still the one claimed. A
  // kCreate failure, the file unchanged, where it is not or cannot be held.
  [[nodiscard]] TResult<std::shared_ptr<TStream>> KeepThroughItself(const TFileStatus& claimed);

  // A copy: the value is small, and a caller's may be a temporary.
  const TFileSystem files_;
  TSystemCalls& calls_;  // files_'s
  TInterruptCleanup interrupt_cleanup_;
  TFileName file_name_;
  TFileStream* claim_;
  TFileStream target_;
  std::wstring target_path_;  // absolute
  // Deleted when closed until it has taken the file's place.
  TFileHandle temporary_;
  std::wstring temporary_path_;
  std::uint64_t written_ = 0;
  // The file held again, with no sharing, for a rewrite through itself
  // that the refused rename sent it on.
  TFileHandle held_again_;
  // In place already at the claim where only the file itself serves.
  TRoad road_ = TRoad::kUndecided;
  std::unique_ptr<TInPlaceRewrite> rewrite_;  // on the in-place road
};

TWin32Replacement::TWin32Replacement(const TFileSystem& files, const TFileName& file_name,
                                     TFileStream* claim)
    : files_(files),
      calls_(files.Calls()),
      file_name_(file_name),
      claim_(claim),
      target_(files, file_name, TClaimToWrite{claim}) {}

TResult<std::unique_ptr<TSystemReplacement>> TWin32Replacement::Claim(const TFileSystem& files,
                                                                      const TFileName& file_name,
                                                                      TFileStream* claim) {
  std::unique_ptr<TWin32Replacement> replacement(new TWin32Replacement(files, file_name, claim));
  if (TStatus held = replacement->Hold(); !held) return held.Failure();
  return std::unique_ptr<TSystemReplacement>(std::move(replacement));
}

TStatus TWin32Replacement::Hold() {
  if (claim_ != nullptr &&
      (!target_.IsOpen() || !IsUnchanged(claim_->Status(), target_.Status()))) {
    return ChangedSinceClaimed();
  }
  // The claim is read on through the handle that now holds the file.
  if (claim_ != nullptr) claim_->ReadThrough(target_.Handle());
  // The file's own name, whatever form of it was typed; a new file's as given.
  target_path_ = target_.IsOpen() ? FinalPath(calls_, NativeHandle(target_.Handle()))
                                  : FullPath(calls_, file_name_.Native());
  if (target_path_.empty()) target_path_ = FullPath(calls_, file_name_.Native());
  if (target_path_.empty()) return FailureOf(TFailureKind::kCreate, std::errc::invalid_argument);
  // A second name would keep the old content, and a new file would lose the
  // streams: only the file itself serves.
  if (target_.IsOpen() &&
      (target_.Status().links > 1 || MayHaveNamedStreams(calls_, target_path_))) {
    road_ = TRoad::kInPlace;
  }
  return {};
}

TStatus TWin32Replacement::GiveIdentity() {
  const HANDLE from = NativeHandle(target_.Handle());
  const HANDLE to = NativeHandle(temporary_.Fd());
  if (TStatus owned = GiveOwner(calls_, from, to); !owned) return owned;
  return GiveAttributes(calls_, from, to);
}

TStream* TWin32Replacement::Current() {
  if (claim_ != nullptr) return claim_;
  return target_.IsOpen() ? &target_ : nullptr;
}

TResult<TRoad> TWin32Replacement::ChooseRoad() {
  if (road_ == TRoad::kInPlace) return road_;
  if (TStatus created = CreateTemporary(); !created) {
    if (!target_.IsOpen()) return created.Failure();
    if (!IsRefusal(WindowsError(created.Failure()))) {
      return AsKind(created.Failure(), TFailureKind::kWrite);
    }
    return TRoad::kInPlace;
  }
  if (!target_.IsOpen()) return TRoad::kNewFile;
  // A file whose owner, attributes or ACL the new one cannot have, for
  // whatever reason, is rewritten through itself, which keeps them.
  if (!GiveIdentity()) {
    (void)temporary_.Close();  // deleted as it closes
    temporary_path_.clear();
    return TRoad::kInPlace;
  }
  return TRoad::kSwap;
}

TStatus TWin32Replacement::Start(std::uint64_t same) {
  TResult<TRoad> chosen = ChooseRoad();
  if (!chosen) return chosen.Failure();
  road_ = *chosen;
  if (road_ == TRoad::kInPlace) {
    TResult<std::unique_ptr<TInPlaceRewrite>> begun =
        TInPlaceRewrite::Begin(files_, target_.Handle(), target_.Status());
    if (!begun) return begun.Failure();
    rewrite_ = std::move(*begun);
    return same > 0 ? rewrite_->AppendFrom(target_.Handle(), 0, same) : TStatus();
  }
  if (same > 0) {
    if (TStatus copied = CopyRange(calls_, target_.Handle(), 0, temporary_.Fd(), 0, same);
        !copied) {
      return copied;
    }
  }
  written_ = same;
  return {};
}

TStatus TWin32Replacement::Append(std::string_view bytes) {
  if (road_ == TRoad::kInPlace) return rewrite_->Append(bytes);
  if (TStatus written = WriteFullyAt(calls_, temporary_.Fd(), bytes, written_); !written) {
    return written;
  }
  written_ += bytes.size();
  return {};
}

TStatus TWin32Replacement::CreateTemporary() {
  const std::size_t slash = target_path_.find_last_of(L"\\/");
  const std::wstring directory = target_path_.substr(0, slash + 1);
  const std::wstring base = target_path_.substr(slash + 1);
  const std::wstring stem = directory + LeftoverStem<wchar_t>(base, L"");
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    std::wstring path = LeftoverName(stem, UniqueSuffix(::GetCurrentProcessId()));
    // The file and its deletion on close appear together, so that an
    // interrupt never finds one without the other.
    const TBlockedInterrupts blocked(calls_);
    // Shared in every way: a rename by name opens it again while it is held.
    const HANDLE handle = calls_.CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
    if (handle == INVALID_HANDLE_VALUE) {
      const TFailure failure = SystemFailure(TFailureKind::kCreate);
      const auto error = WindowsError(failure);
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      return failure;
    }
    if (TStatus deleting = SetDeleteOnClose(calls_, handle, true); !deleting) {
      calls_.CloseHandle(handle);
      (void)calls_.DeleteFileW(path.c_str());
      return AsKind(deleting.Failure(), TFailureKind::kCreate);
    }
    temporary_ = TFileHandle(calls_, AdoptHandle(calls_, handle));
    if (!temporary_.IsOpen()) return SystemFailure(TFailureKind::kCreate);
    temporary_path_ = std::move(path);
    return {};
  }
  return FailureOf(TFailureKind::kCreate, std::errc::file_exists);
}

std::shared_ptr<TStream> TWin32Replacement::ReadAgain(const TFileStatus& held) {
  if (claim_ == nullptr) return nullptr;
  (void)target_.Close();
  held_again_ = TFileHandle();
  const HANDLE handle = calls_.CreateFileW(target_path_.c_str(), GENERIC_READ,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  TFileHandle file(calls_, AdoptHandle(calls_, handle));
  if (file.IsOpen()) {
    if (const TResult<TFileStatus> now = StatusOf(calls_, handle);
        !now || now->volume != held.volume || now->index != held.index) {
      file = TFileHandle();
    }
  }
  return std::make_shared<THandleStream>(calls_, std::move(file));
}

bool TWin32Replacement::StillClaimed(const TFileStatus& claimed) const {
  const HANDLE handle = calls_.CreateFileW(target_path_.c_str(), FILE_READ_ATTRIBUTES,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const TResult<TFileStatus> now = StatusOf(calls_, handle);
  const bool same = now && IsUnchanged(claimed, *now);
  calls_.CloseHandle(handle);
  return same;
}

TResult<std::shared_ptr<TStream>> TWin32Replacement::KeepThroughItself(const TFileStatus& claimed) {
  const HANDLE handle = calls_.CreateFileW(target_path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (handle == INVALID_HANDLE_VALUE) return SystemFailure(TFailureKind::kCreate);
  held_again_ = TFileHandle(calls_, AdoptHandle(calls_, handle));
  if (!held_again_.IsOpen()) return SystemFailure(TFailureKind::kCreate);
  const TResult<TFileStatus> now = StatusOf(calls_, handle);
  if (!now) return AsKind(now.Failure(), TFailureKind::kCreate);
  if (!IsUnchanged(claimed, *now)) {
    return ChangedSinceClaimed();
  }
  TResult<std::unique_ptr<TInPlaceRewrite>> begun =
      TInPlaceRewrite::Begin(files_, held_again_.Fd(), *now);
  if (!begun) return begun.Failure();
  rewrite_ = std::move(*begun);
  road_ = TRoad::kInPlace;
  if (TStatus copied = rewrite_->AppendFrom(temporary_.Fd(), 0, written_); !copied) {
    return copied.Failure();
  }
  (void)temporary_.Close();  // deleted as it closes
  temporary_path_.clear();
  return Keep();
}

TResult<std::shared_ptr<TStream>> TWin32Replacement::Keep() {
  if (road_ == TRoad::kInPlace) {
    // On disk, through the file itself.
    // Held with no sharing since the claim: nobody else can have changed it.
    if (TStatus finished = rewrite_->Finish([](const TFileStatus&) { return true; }); !finished) {
      return finished.Failure();
    }
    return ReadAgain(target_.Status());
  }
  const HANDLE temporary = NativeHandle(temporary_.Fd());
  if (calls_.FlushFileBuffers(temporary) == 0) return SystemFailure(TFailureKind::kWrite);
  const bool existed = road_ == TRoad::kSwap;
  const TFileStatus claimed = target_.Status();
  // The rename replaces the file, which the claim, sharing nothing,
  // would refuse. From here to the replacement others could open it; the
  // check below tells whether anyone changed it meanwhile.
  target_.Close();
  TFileStatus temporary_status{};
  {
    const TBlockedInterrupts blocked(calls_);
    if (existed && !StillClaimed(claimed)) {
      return ChangedSinceClaimed();
    }
    // From here a failure removes the new file by name: its handle no
    // longer deletes it, and a kill leaves it, which the note lets the next
    // run remove.
    const TResult<TFileStatus> known = StatusOf(calls_, temporary);
    if (!known) return AsKind(known.Failure(), TFailureKind::kWrite);
    temporary_status = *known;
    // A shortage that keeps the note from being written is an error, not
    // a reason to go on without it: the new file still deletes itself.
    bool noted = false;
    if (existed) {
      const TResult<bool> note =
          NoteReplacement(files_, claimed, temporary_path_, temporary_status);
      if (!note) return note.Failure();
      noted = *note;
    }
    if (TStatus kept = SetDeleteOnClose(calls_, temporary, false); !kept) {
      if (noted) ForgetReplacement(files_, claimed);
      return kept.Failure();
    }
    if (TStatus renamed = RenameOver(calls_, temporary, temporary_path_, target_path_, existed);
        !renamed) {
      if (!SetDeleteOnClose(calls_, temporary, true)) {
        (void)calls_.DeleteFileW(temporary_path_.c_str());
      }
      if (noted) ForgetReplacement(files_, claimed);
      if (existed && IsRefusal(WindowsError(renamed.Failure()))) return KeepThroughItself(claimed);
      (void)temporary_.Close();
      temporary_path_.clear();
      return renamed.Failure();
    }
    // The rename is done and cannot be taken back; a flush that fails now
    // only makes its survival of a power cut less certain.
    (void)calls_.FlushFileBuffers(temporary);
    (void)temporary_.Close();
    if (noted) ForgetReplacement(files_, claimed);
  }
  temporary_path_.clear();
  return ReadAgain(temporary_status);
}

}  // namespace

TResult<std::unique_ptr<TSystemReplacement>> ClaimForReplacement(const TFileSystem& files,
                                                                 const TFileName& file_name,
                                                                 TFileStream* claim) {
  return TWin32Replacement::Claim(files, file_name, claim);
}

// What an in-place rewrite left is finished from its journal; a new file
// that a kill left in the instant before its rename is removed by its note.
void FinishInterruptedReplacement(const TFileSystem& files, const TFileName& file_name) {
  TSystemCalls& calls = files.Calls();
  FinishInterruptedRewrite(files, file_name).OrRaise(file_name.Bytes());
  const std::wstring& wide = file_name.Native();
  if (wide.empty()) return;
  const HANDLE probe = calls.CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (probe == INVALID_HANDLE_VALUE) return;  // the load says why
  const TResult<TFileStatus> status = StatusOf(calls, probe);
  const std::wstring path = FinalPath(calls, probe);
  calls.CloseHandle(probe);
  if (status && !path.empty()) RemoveNotedLeftover(files, *status, path);
}

}  // namespace fw
