// A rewritten file keeps its extended attributes and its ACL.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "file_error_display.h"
#include "mapfix_runner.h"
#include "small_map.h"

namespace mapfix_test {
namespace {

// A POSIX ACL as the kernel stores it in system.posix_acl_access: owner
// rw, user 65534 rw, owning group r, mask rw, others nothing.
std::string AccessAcl() {
  std::string acl;
  auto put16 = [&acl](std::uint16_t v) { acl.append(reinterpret_cast<const char*>(&v), 2); };
  auto put32 = [&acl](std::uint32_t v) { acl.append(reinterpret_cast<const char*>(&v), 4); };
  constexpr std::uint32_t kNoId = 0xFFFFFFFF;
  put32(2);                             // version
  put16(0x01), put16(6), put32(kNoId);  // user::rw-
  put16(0x02), put16(6), put32(65534);  // user:65534:rw-
  put16(0x04), put16(4), put32(kNoId);  // group::r--
  put16(0x10), put16(6), put32(kNoId);  // mask::rw-
  put16(0x20), put16(0), put32(kNoId);  // other::---
  return acl;
}

std::string Attribute(const std::string& path, const char* name) {
  std::string value(4096, '\0');
  const ssize_t size = ::getxattr(path.c_str(), name, value.data(), value.size());
  if (size < 0) return "<none>";
  value.resize(static_cast<std::size_t>(size));
  return value;
}

// Each attribute is set on the file, the file rewritten, and the
// attribute must read back the same.
struct TAttributeCase {
  const char* test_name;
  const char* attribute;
  std::string value;
};

void PrintTo(const TAttributeCase& c, std::ostream* out) { *out << c.attribute; }

class KeptAttribute : public ::testing::TestWithParam<TAttributeCase> {};

TEST_P(KeptAttribute, Survives) {
  const TAttributeCase& c = GetParam();
  TScratchDir scratch;
  const std::string path = scratch.File("data.map");
  WriteFileBytes(path, kOld);
  if (::setxattr(path.c_str(), c.attribute, c.value.data(), c.value.size(), 0) != 0) {
    GTEST_SKIP() << c.attribute << " cannot be set on this file system";
  }
  const std::string before = Attribute(path, c.attribute);
  const struct stat status = StatusOf(path);

  EXPECT_TRUE(Succeeded(RunMapfix({"-m", path})));
  EXPECT_EQ(ReadFileBytes(path), kNew);
  EXPECT_EQ(Attribute(path, c.attribute), before);
  EXPECT_EQ(StatusOf(path).st_mode, status.st_mode);
  EXPECT_NE(StatusOf(path).st_ino, status.st_ino);  // by a new file
  EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"data.map"});
}

INSTANTIATE_TEST_SUITE_P(Attributes, KeptAttribute,
                         ::testing::Values(TAttributeCase{"User", "user.origin", "survey 7"},
                                           TAttributeCase{"Acl", "system.posix_acl_access",
                                                          AccessAcl()}),
                         [](const ::testing::TestParamInfo<TAttributeCase>& param) {
                           return std::string(param.param.test_name);
                         });

}  // namespace
}  // namespace mapfix_test
