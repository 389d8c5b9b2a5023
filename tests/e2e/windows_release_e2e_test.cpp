// The program carries what Windows programs carry: its manifest and its
// version resource.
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
#include "windows_e2e.h"
#include "windows_text.h"

namespace mapfix_test {
namespace {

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

}  // namespace
}  // namespace mapfix_test
