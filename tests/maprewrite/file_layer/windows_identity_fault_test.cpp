// What the new file must be given before it takes the old one's place (its
// attributes and ACL), and the check for streams that only the file itself
// keeps: each failing in turn, and the streams as NTFS lists them. Where the system says it keeps
// no ACL or no streams, the new file serves; any other failure sends the rewrite through the file
// itself, which keeps them, never to a new file that could lack them.
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "maprewrite/file_layer/sys/system_calls_win32.h"
#include "windows_fault.h"
#include "windows_text.h"

namespace fw {
namespace {

struct TCallFault {
  TSystemCall kind;
  int nth;
  DWORD error;
};

// Fails each fault's n-th call of its kind; counts every call.
class TIdentityFaults : public TFaultingCalls {
 public:
  explicit TIdentityFaults(std::vector<TCallFault> faults)
      : faults_(std::move(faults)), struck_(faults_.size(), false) {}

  [[nodiscard]] bool AllStruck() const {
    for (const bool struck : struck_) {
      if (!struck) return false;
    }
    return true;
  }
  [[nodiscard]] int Count(TSystemCall kind) const {
    return counts_[static_cast<std::size_t>(kind)];
  }
  // Whether an ACL was given that the system took (wine refuses a DACL
  // set through a handle reopened for it).
  [[nodiscard]] bool AclGiven() const { return acl_given_; }

  DWORD SetDaclSecurityInfo(HANDLE file, SECURITY_INFORMATION which, PACL dacl) override {
    const DWORD error = TFaultingCalls::SetDaclSecurityInfo(file, which, dacl);
    acl_given_ = acl_given_ || error == ERROR_SUCCESS;
    return error;
  }

 private:
  bool Fails(TSystemCall kind) override {
    const int count = ++counts_[static_cast<std::size_t>(kind)];
    for (std::size_t i = 0; i < faults_.size(); ++i) {
      if (faults_[i].kind == kind && faults_[i].nth == count) {
        struck_[i] = true;
        ::SetLastError(faults_[i].error);
        return true;
      }
    }
    return false;
  }

  std::vector<TCallFault> faults_;
  std::vector<bool> struck_;
  std::array<int, kSystemCallKinds> counts_{};
  bool acl_given_ = false;
};

enum class TRoad {
  kNewFile,
  kInPlace,
  // A new file where the system took the ACL given to it, else in place.
  kAsTheAclWasGiven,
};

struct TIdentityCase {
  const char* name;
  std::vector<TCallFault> faults;
  TRoad road;
};

class WindowsIdentityFaults : public ::testing::TestWithParam<TIdentityCase> {};

TEST_P(WindowsIdentityFaults, TheFileKeepsWhatANewOneCouldNotBeGiven) {
  const TIdentityCase& row = GetParam();
  TScratchDir scratch;
  const std::string path = scratch.File("data.map");
  WriteFileBytes(path, kOld);
  const mapfix_test::TFileMark before = mapfix_test::MarkOf(path);
  TIdentityFaults calls(row.faults);
  EXPECT_EQ(RewriteWith(calls, path), "");
  ASSERT_TRUE(calls.AllStruck()) << "a fault never came: the calls are not those expected";
  EXPECT_EQ(ReadFileBytes(path), kNew);
  EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"data.map"});
  const bool in_place =
      row.road == TRoad::kInPlace || (row.road == TRoad::kAsTheAclWasGiven && !calls.AclGiven());
  if (row.road == TRoad::kAsTheAclWasGiven) {
    EXPECT_EQ(calls.Count(TSystemCall::kSetDaclSecurityInfo), 1) << "no ACL was given";
  }
  if (in_place) {
    EXPECT_EQ(mapfix_test::MarkOf(path).id, before.id) << "replaced by a new file";
  } else {
    EXPECT_NE(mapfix_test::MarkOf(path).id, before.id) << "rewritten through itself";
  }
}

// The first ACL read is the old file's, the second the new file's; an ACL
// the new file's read cannot tell is given all the same.
INSTANTIATE_TEST_SUITE_P(
    Calls, WindowsIdentityFaults,
    ::testing::Values(
        TIdentityCase{"OldAclUnread",
                      {{TSystemCall::kGetDaclSecurityInfo, 1, ERROR_NOT_ENOUGH_MEMORY}},
                      TRoad::kInPlace},
        TIdentityCase{"OldAclDenied",
                      {{TSystemCall::kGetDaclSecurityInfo, 1, ERROR_ACCESS_DENIED}},
                      TRoad::kInPlace},
        TIdentityCase{"NoAclsOnTheFileSystem",
                      {{TSystemCall::kGetDaclSecurityInfo, 1, ERROR_NOT_SUPPORTED}},
                      TRoad::kNewFile},
        TIdentityCase{"NewAclUnreadIsGivenAnyway",
                      {{TSystemCall::kGetDaclSecurityInfo, 2, ERROR_ACCESS_DENIED}},
                      TRoad::kAsTheAclWasGiven},
        TIdentityCase{"AclRefused",
                      {{TSystemCall::kGetDaclSecurityInfo, 2, ERROR_ACCESS_DENIED},
                       {TSystemCall::kSetDaclSecurityInfo, 1, ERROR_ACCESS_DENIED}},
                      TRoad::kInPlace},
        TIdentityCase{"AclHandleRefused",
                      {{TSystemCall::kGetDaclSecurityInfo, 2, ERROR_ACCESS_DENIED},
                       {TSystemCall::kReOpenFile, 1, ERROR_ACCESS_DENIED}},
                      TRoad::kInPlace},
        TIdentityCase{"AttributesUnread",
                      {{TSystemCall::kGetFileInformationByHandleEx, 1, ERROR_ACCESS_DENIED}},
                      TRoad::kInPlace},
        TIdentityCase{"StreamsUntold",
                      {{TSystemCall::kFindFirstStream, 1, ERROR_NOT_ENOUGH_MEMORY}},
                      TRoad::kInPlace},
        TIdentityCase{"StreamsDenied",
                      {{TSystemCall::kFindFirstStream, 1, ERROR_ACCESS_DENIED}},
                      TRoad::kInPlace},
        TIdentityCase{"NoStreamsOnTheFileSystem",
                      {{TSystemCall::kFindFirstStream, 1, ERROR_INVALID_FUNCTION}},
                      TRoad::kNewFile},
        TIdentityCase{"NoStreamsFound",
                      {{TSystemCall::kFindFirstStream, 1, ERROR_HANDLE_EOF}},
                      TRoad::kNewFile}),
    [](const ::testing::TestParamInfo<TIdentityCase>& param) {
      return std::string(param.param.name);
    });

// The streams a file system that keeps them (NTFS) lists for the file,
// which wine's hosts never do: the search is a real one, over the file
// itself, so that it is closed as a stream search is.
struct TStreamsCase {
  const char* name;
  std::vector<const wchar_t*> streams;  // as listed, the content's first
  DWORD end;                            // the error after the last
  TRoad road;
};

class TListedStreams : public TSystemCalls {
 public:
  explicit TListedStreams(const TStreamsCase& row) : row_(row) {}

  HANDLE FindFirstStreamW(const wchar_t* name, WIN32_FIND_STREAM_DATA* stream) override {
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW(name, &found);
    if (search != INVALID_HANDLE_VALUE) Next(stream);
    return search;
  }
  BOOL FindNextStreamW(HANDLE /*search*/, WIN32_FIND_STREAM_DATA* stream) override {
    return Next(stream);
  }
  BOOL FindClose(HANDLE search) override {
    ++closed_;
    return TSystemCalls::FindClose(search);
  }
  [[nodiscard]] bool ListedToTheEnd() const { return listed_ > row_.streams.size(); }
  [[nodiscard]] int Closed() const { return closed_; }

 private:
  BOOL Next(WIN32_FIND_STREAM_DATA* stream) {
    if (listed_ >= row_.streams.size()) {
      ++listed_;
      ::SetLastError(row_.end);
      return FALSE;
    }
    const std::wstring name = row_.streams[listed_++];
    *stream = WIN32_FIND_STREAM_DATA{};
    name.copy(stream->cStreamName, name.size());
    return TRUE;
  }

  const TStreamsCase& row_;
  std::size_t listed_ = 0;
  int closed_ = 0;
};

class WindowsListedStreams : public ::testing::TestWithParam<TStreamsCase> {};

TEST_P(WindowsListedStreams, OnlyAFileWithNoStreamButItsContentIsReplaced) {
  const TStreamsCase& row = GetParam();
  TScratchDir scratch;
  const std::string path = scratch.File("data.map");
  WriteFileBytes(path, kOld);
  const mapfix_test::TFileMark before = mapfix_test::MarkOf(path);
  TListedStreams calls(row);
  EXPECT_EQ(RewriteWith(calls, path), "");
  EXPECT_EQ(calls.Closed(), 1) << "the search was not closed once";
  EXPECT_EQ(ReadFileBytes(path), kNew);
  EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"data.map"});
  if (row.road == TRoad::kInPlace) {
    EXPECT_EQ(mapfix_test::MarkOf(path).id, before.id) << "replaced by a new file";
  } else {
    EXPECT_TRUE(calls.ListedToTheEnd());
    EXPECT_NE(mapfix_test::MarkOf(path).id, before.id) << "rewritten through itself";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, WindowsListedStreams,
    ::testing::Values(
        TStreamsCase{"ContentAlone", {L"::$DATA"}, ERROR_HANDLE_EOF, TRoad::kNewFile},
        TStreamsCase{"ANamedStream",
                     {L"::$DATA", L":Zone.Identifier:$DATA"},
                     ERROR_HANDLE_EOF,
                     TRoad::kInPlace},
        TStreamsCase{
            "ANamedStreamFirst", {L":notes:$DATA", L"::$DATA"}, ERROR_HANDLE_EOF, TRoad::kInPlace},
        TStreamsCase{"TheListCutShort", {L"::$DATA"}, ERROR_NOT_ENOUGH_MEMORY, TRoad::kInPlace}),
    [](const ::testing::TestParamInfo<TStreamsCase>& param) {
      return std::string(param.param.name);
    });

}  // namespace
}  // namespace fw
