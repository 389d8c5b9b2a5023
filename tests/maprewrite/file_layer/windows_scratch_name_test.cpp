// The scratch file that holds bytes set aside carries the program's name
// that the application hands down, so that nobody takes another program's
// file in the temporary folder for it, or it for another's.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "maprewrite/file_layer/journal/bytes_aside.h"
#include "maprewrite/file_layer/sys/file_system.h"
#include "maprewrite/file_layer/sys/system_calls_win32.h"

namespace fw {
namespace {

class TNamesCreated : public TSystemCalls {
 public:
  HANDLE CreateFileW(const wchar_t* name, DWORD access, DWORD share, DWORD disposition,
                     DWORD flags) override {
    names_.emplace_back(name);
    return TSystemCalls::CreateFileW(name, access, share, disposition, flags);
  }
  [[nodiscard]] const std::vector<std::wstring>& Names() const { return names_; }

 private:
  std::vector<std::wstring> names_;
};

TEST(WindowsScratchName, IsTheProgramsNameAsTheFileSystemGivesIt) {
  TNamesCreated calls;
  const TFileSystem files(calls, "", "otherprogram");
  const TResult<TFileHandle> file = UnnamedFile(files);
  ASSERT_TRUE(file.Ok());
  ASSERT_EQ(calls.Names().size(), 1U);
  const std::wstring& name = calls.Names().front();
  const std::wstring base = name.substr(name.find_last_of(L"\\/") + 1);
  EXPECT_TRUE(base.starts_with(L"otherprogram-")) << std::string(base.begin(), base.end());
  EXPECT_EQ(base.find(L"mapfix"), std::wstring::npos);
}

}  // namespace
}  // namespace fw
