// A rewritten file is the same file to everyone who knew it: path, owner,
// group, mode bits, extended attributes and ACL; its hard links share the
// new content; a symbolic link stays a link and its target is rewritten.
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

namespace mapfix_test {
namespace {

// The first line ends in ESC and a lone LF, the second in nothing at all. The rewrite turns the
// ESC into a comma and ends both lines with CR LF, so 8 bytes become 11 and a run that wrote
// nothing cannot pass.
const std::string kOld = "one\x1b\ntwo";
const std::string kNew = "one,\r\ntwo\r\n";

struct TModeCase {
  mode_t mode;
  // Giving the file to uid and gid 65534 takes root, so the cases with true are skipped for an
  // ordinary user.
  bool owned_by_nobody;
};

void PrintTo(const TModeCase& c, std::ostream* out) {
  *out << std::oct << c.mode << (c.owned_by_nobody ? " owned by nobody" : "");
}

class KeptMode : public ::testing::TestWithParam<TModeCase> {};

TEST_P(KeptMode, OwnerGroupAndModeBitsSurvive) {
  const TModeCase c = GetParam();
  if (c.owned_by_nobody && ::geteuid() != 0) {
    GTEST_SKIP() << "needs root to give files away";
  }
  TScratchDir scratch;
  const std::string path = scratch.File("data.map");
  WriteFileBytes(path, kOld);
  if (c.owned_by_nobody) {
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  }
  // The mode is set after the owner because chown clears the set-user-ID and set-group-ID bits of
  // an executable file: in the other order 04755 would already be 0755 before the run, and the
  // comparison would prove nothing about those bits.
  ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
  const struct stat before = StatusOf(path);

  EXPECT_TRUE(Succeeded(RunMapfix({"-m", path})));
  const struct stat after = StatusOf(path);
  EXPECT_EQ(ReadFileBytes(path), kNew);
  EXPECT_EQ(after.st_mode, before.st_mode) << std::oct << after.st_mode;
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  // By a new file, the road that a kill cannot spoil.
  EXPECT_NE(after.st_ino, before.st_ino);
  // The temporary that the new-file road needs must not stay beside the file.
  EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"data.map"});
}

INSTANTIATE_TEST_SUITE_P(Modes, KeptMode,
                         ::testing::Values(TModeCase{0640, false}, TModeCase{0604, false},
                                           TModeCase{0755, true}, TModeCase{0640, true},
                                           TModeCase{02750, true}, TModeCase{04755, true},
                                           TModeCase{06711, true}));

// A POSIX ACL as the kernel stores it in system.posix_acl_access: owner
// rw, user 65534 rw, owning group r, mask rw, others nothing.
std::string AccessAcl() {
  // The value is a 4-byte version and five entries of 8 bytes, each a tag, a permission and an id:
  // 44 bytes. The kernel takes the entries only in this order, and a named user only together with
  // a mask. A malformed value would make setxattr fail, and the test would be skipped rather than
  // fail.
  std::string acl;
  auto put16 = [&acl](std::uint16_t v) { acl.append(reinterpret_cast<const char*>(&v), 2); };
  auto put32 = [&acl](std::uint32_t v) { acl.append(reinterpret_cast<const char*>(&v), 4); };
  // Entries that name no particular user or group carry this id.
  constexpr std::uint32_t kNoId = 0xFFFFFFFF;
  put32(2);                             // version
  put16(0x01), put16(6), put32(kNoId);  // user::rw-
  put16(0x02), put16(6), put32(65534);  // user:65534:rw-
  put16(0x04), put16(4), put32(kNoId);  // group::r--
  // With an ACL the mode's group bits show the mask, not the owning group's entry, so the file
  // reads as 0660 although its group may only read.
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
  // The value is read back before the run, so that the comparison is between two answers of the
  // same file system and not with the bytes handed to setxattr.
  const std::string before = Attribute(path, c.attribute);
  const struct stat status = StatusOf(path);

  EXPECT_TRUE(Succeeded(RunMapfix({"-m", path})));
  EXPECT_EQ(ReadFileBytes(path), kNew);
  EXPECT_EQ(Attribute(path, c.attribute), before);
  // For the ACL case this also checks that the group bits still agree with the mask.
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

TEST(KeptLinks, SymbolicLinkStaysALinkAndItsTargetIsRewritten) {
  TScratchDir scratch;
  ASSERT_EQ(::mkdir(scratch.File("links").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(scratch.File("data").c_str(), 0755), 0);
  const std::string target = scratch.File("data/real.map");
  const std::string link = scratch.File("links/data.map");
  WriteFileBytes(target, kOld);
  // The target is relative to the link's own folder, so links/data.map leads to data/real.map.
  // Resolved against the working directory of the run, it would lead elsewhere.
  ASSERT_EQ(::symlink("../data/real.map", link.c_str()), 0);

  EXPECT_TRUE(Succeeded(RunMapfix({"-m", link})));
  // Without following, the status is the link's own; followed, it would be that of the regular
  // file behind it.
  EXPECT_TRUE(S_ISLNK(StatusOf(link, false).st_mode));
  char pointed[256] = {};
  // readlink adds no terminating NUL. The zeroed buffer and the byte held back supply it for the
  // string comparison below.
  ASSERT_GT(::readlink(link.c_str(), pointed, sizeof pointed - 1), 0);
  EXPECT_STREQ(pointed, "../data/real.map");
  EXPECT_EQ(ReadFileBytes(target), kNew);
  EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{"data", "links"}));
  // The listing above shows just the two folders, so each is searched for a leftover: one beside
  // the link or beside the target would make two names.
  for (const char* dir : {"data", "links"}) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.File(dir))) {
      names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names.size(), 1u) << dir;
  }
}

// A new file could take over just one of the names and would leave the other with the old content.
// The inode must therefore stay the same here, where the tests above want it changed.
TEST(KeptLinks, HardLinksShareTheNewContentAndTheInode) {
  TScratchDir scratch;
  const std::string path = scratch.File("data.map");
  const std::string other = scratch.File("other.map");
  WriteFileBytes(path, kOld);
  ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
  const struct stat before = StatusOf(path);

  EXPECT_TRUE(Succeeded(RunMapfix({"-m", path})));
  EXPECT_EQ(ReadFileBytes(path), kNew);
  EXPECT_EQ(ReadFileBytes(other), kNew);
  const struct stat after = StatusOf(path);
  EXPECT_EQ(after.st_ino, before.st_ino);
  // Both names still count towards the one inode, so neither was replaced by a separate copy.
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{"data.map", "other.map"}));
}

}  // namespace
}  // namespace mapfix_test
