// mapfix's main promises on each file system that users keep maps on, each
// lacking something the rewrite reaches for: O_TMPFILE (every FUSE one), an
// exchange of names, extended attributes (exFAT, vfat, bindfs
// --xattr-none), inode flags (all but ext4, xfs, btrfs; ntfs-3g answers
// EINVAL), owners and modes (vfat's fusefat refuses chown and chmod with
// ENOSYS), hard links (exFAT, vfat). Where the file system lets a new file
// take the old one's place, the rewrite takes that road, so that a kill
// never leaves the name holding a mix; and where it is full, the file is
// left as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bind_mount.h"
#include "file_error_display.h"
#include "file_system_image.h"
#include "folder_names.h"
#include "mapfix_runner.h"
#include "private_home.h"
#include "small_map.h"
#include "state_home.h"
#include "system_call_stop.h"

namespace mapfix_test {
namespace {

struct TFileSystemRow {
  TImageKind kind;
  // Whether a new file takes the old one's place (its inode changes).
  bool new_file;
  // Whether a file may have a second name there.
  bool links;
  // Whether a run after a kill removes the temporary the kill left. It
  // proves one its own by a mark, an extended attribute, or where the file
  // system holds none (exFAT, vfat, bindfs --xattr-none), by the note in
  // the state folder that the killed run wrote before naming it.
  bool reclaims;
  // Whether it keeps no marks, so that the runs write notes under the home.
  bool notes;
};

std::ostream& operator<<(std::ostream& out, const TFileSystemRow& row) {
  return out << NameOf(row.kind);
}

const TFileSystemRow kRows[] = {
    {TImageKind::kExt4, true, true, true, false},  {TImageKind::kXfs, true, true, true, false},
    {TImageKind::kBtrfs, true, true, true, false}, {TImageKind::kNtfs, true, true, true, false},
    {TImageKind::kExfat, true, false, true, true}, {TImageKind::kVfat, true, false, true, true},
    {TImageKind::kBindfs, true, true, true, true},
};

// Large enough that a kill can come halfway and that a full file system
// has no room for it, small enough that it and its replacement fit side by
// side in the image.
const std::string& BigOld() {
  static const std::string content = LoneLfMapLines(std::size_t{8} << 20);
  return content;
}
const std::string& BigNew() {
  static const std::string content = Rewritten(BigOld());
  return content;
}

// Bytes the process has written so far (its write calls, on any file), or
// -1 once it has gone.
long long BytesWritten(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value) {
    if (key == "wchar:") return value;
  }
  return -1;
}

// Starts a rewrite and kills it with SIGKILL once it has written that many
// bytes; false when it ended first.
bool KillAfterWriting(const std::string& path, long long bytes) {
  TMapfixProcess process({"-m", path});
  for (;;) {
    const long long written = BytesWritten(process.Pid());
    if (written < 0 || process.HasEnded()) break;
    if (written >= bytes) {
      process.Signal(SIGKILL);
      return process.Wait().signal == SIGKILL;
    }
    ::usleep(50);
  }
  process.Wait();
  return false;
}

// Where the kills come, in halves of the new content written: halfway,
// where either road is writing it; and two and a half times over, which
// only the in-place road reaches, having journalled it and set the old
// bytes aside, while it overwrites the file. A fast file system may finish
// before the watch sees the point: so many tries.
struct TKillPoint {
  long long halves;
  int tries;
};
const TKillPoint kKillPoints[] = {{1, 5}, {5, 2}};

class FileSystems : public ::testing::TestWithParam<TFileSystemRow> {};

// Makes big with a second name, alias, from the old content and kills the
// rewrite while it overwrites the file in place; whether a kill landed.
bool KillTwoNamesWhileOverwritten(const TFileSystemImage& image, const std::string& big,
                                  const std::string& alias) {
  const auto& [halves, tries] = kKillPoints[1];
  bool killed = false;
  for (int attempt = 0; attempt < tries && !killed; ++attempt) {
    image.Clear();
    WriteFileBytes(big, BigOld());
    EXPECT_EQ(::link(big.c_str(), alias.c_str()), 0);
    killed = KillAfterWriting(big, halves * static_cast<long long>(BigNew().size()) / 2);
  }
  return killed;
}

TEST_P(FileSystems, KeepTheirPromises) {
  const TFileSystemRow& row = GetParam();
  const TFileSystemImage& image = TFileSystemImage::Shared(row.kind);
  if (!image.Mounted()) GTEST_SKIP() << image.Why();
  const TPrivateHome home;
  if (row.notes && !home.Mounted()) GTEST_SKIP() << home.Why();
  const std::string path = image.File("a.map");

  {
    SCOPED_TRACE("a plain rewrite");
    image.Clear();
    WriteFileBytes(path, kOld);
    const struct stat before = StatusOf(path);
    EXPECT_TRUE(Succeeded(RunMapfix({"-m", path})));
    EXPECT_TRUE(HoldsBytes(path, kNew));
    EXPECT_EQ(StatusOf(path).st_ino != before.st_ino, row.new_file)
        << "the inode was " << before.st_ino << ", is " << StatusOf(path).st_ino;
    EXPECT_EQ(image.Entries(), std::vector<std::string>{"a.map"});
  }

  if (row.links) {
    SCOPED_TRACE("a file with two names");
    image.Clear();
    const std::string alias = image.File("b.map");
    WriteFileBytes(path, kOld);
    ASSERT_EQ(::link(path.c_str(), alias.c_str()), 0);
    EXPECT_TRUE(Succeeded(RunMapfix({"-m", path})));
    EXPECT_TRUE(HoldsBytes(path, kNew));
    EXPECT_TRUE(HoldsBytes(alias, kNew));
    EXPECT_EQ(StatusOf(path).st_ino, StatusOf(alias).st_ino);
    EXPECT_EQ(image.Entries(), (std::vector<std::string>{"a.map", "b.map"}));
  }

  {
    SCOPED_TRACE("a file already in form");
    image.Clear();
    WriteFileBytes(path, kNew);
    const TFileMark before = MarkOf(path);
    EXPECT_TRUE(Succeeded(RunMapfix({"-m", path})));
    EXPECT_TRUE(HoldsBytes(path, kNew));
    EXPECT_TRUE(IsUntouched(before, MarkOf(path)));
  }

  {
    SCOPED_TRACE("a file system with no room for the new file");
    image.Clear();
    const std::string big = image.File("big.map");
    WriteFileBytes(big, BigOld());
    ASSERT_TRUE(image.FillLeaving("filler", std::size_t{1} << 20));
    const struct stat before = StatusOf(big);
    EXPECT_TRUE(ShowsFileError(RunMapfix({"-m", big}), "EWriteError", kWriteMessage));
    EXPECT_TRUE(HoldsBytes(big, BigOld()));
    EXPECT_EQ(StatusOf(big).st_ino, before.st_ino);
    EXPECT_EQ(image.Entries(), (std::vector<std::string>{"big.map", "filler"}));
  }

  for (const auto& [halves, tries] : kKillPoints) {
    const std::string point = std::to_string(halves) + " halves of the new content";
    SCOPED_TRACE("a kill after " + point + ", then a rerun");
    image.Clear();
    const std::string big = image.File("big.map");
    bool killed = false;
    for (int attempt = 0; attempt < tries && !killed; ++attempt) {
      image.Clear();  // fusefat cannot truncate a file
      WriteFileBytes(big, BigOld());
      killed = KillAfterWriting(big, halves * static_cast<long long>(BigNew().size()) / 2);
    }
    if (row.new_file) {
      // The new file takes the name whole or not at all.
      const std::string left = ReadFileBytes(big);
      EXPECT_TRUE(left == BigOld() || left == BigNew()) << "a mix of " << left.size();
    }
    EXPECT_TRUE(Succeeded(RunMapfix({"-m", big})));
    EXPECT_TRUE(HoldsBytes(big, BigNew()));
    const std::vector<std::string> entries = image.Entries();
    if (row.reclaims) {
      EXPECT_EQ(entries, std::vector<std::string>{"big.map"});
    } else if (entries.size() == 2) {
      // What the run cannot prove its own stays.
      EXPECT_TRUE(entries[0].starts_with(".big.map.mapfix-") && entries[0].ends_with(".tmp"))
          << entries[0];
      EXPECT_EQ(entries[1], "big.map");
    } else {
      EXPECT_EQ(entries, std::vector<std::string>{"big.map"});
    }
    RecordProperty("killed after " + point, killed ? "yes" : "no, it ended first");
  }
  // The file leads the rerun to the journal by its mark, or where it takes
  // none (bindfs --xattr-none), by the note named from its identity.
  if (row.links) {
    SCOPED_TRACE("a file with two names killed while overwritten, then a rerun by the other");
    image.Clear();
    const std::string big = image.File("big.map");
    const std::string alias = image.File("alias.map");
    const bool killed = KillTwoNamesWhileOverwritten(image, big, alias);
    EXPECT_TRUE(Succeeded(RunMapfix({"-m", alias})));
    EXPECT_TRUE(HoldsBytes(big, BigNew()));
    EXPECT_TRUE(HoldsBytes(alias, BigNew()));
    EXPECT_EQ(image.Entries(), (std::vector<std::string>{"alias.map", "big.map"}));
    RecordProperty("killed in place", killed ? "yes" : "no, it ended first");
  }
}

// A run where the file system keeps no marks leads a later run to the
// journal by a note in its state folder; a rerun in another environment
// (another XDG_STATE_HOME) still finds the note where the state folder
// lies by default, under the home the system gives the user, and finishes
// the file rather than rewrite the mix.
TEST(NotedJournal, IsFoundFromAnotherEnvironment) {
  const TFileSystemImage& image = TFileSystemImage::Shared(TImageKind::kBindfs);
  if (!image.Mounted()) GTEST_SKIP() << image.Why();
  const TPrivateHome home;
  if (!home.Mounted()) GTEST_SKIP() << home.Why();
  const std::string big = image.File("big.map");
  const std::string alias = image.File("alias.map");
  bool killed = false;
  {
    const TScopedVariable no_state("XDG_STATE_HOME", nullptr);
    const TScopedVariable own_home("HOME", home.Path().c_str());
    killed = KillTwoNamesWhileOverwritten(image, big, alias);
  }
  {
    const TStateHome other;
    EXPECT_TRUE(Succeeded(RunMapfix({"-m", alias})));
  }
  EXPECT_TRUE(HoldsBytes(big, BigNew()));
  EXPECT_TRUE(HoldsBytes(alias, BigNew()));
  EXPECT_EQ(image.Entries(), (std::vector<std::string>{"alias.map", "big.map"}));
  RecordProperty("killed in place", killed ? "yes" : "no, it ended first");
}

// The environment of the run after the kill.
struct TRerunCase {
  const char* name;
  bool other_state_home;  // XDG_STATE_HOME names another folder; else unset
  bool other_home;        // HOME names another folder; else the user's own
};

void PrintTo(const TRerunCase& c, std::ostream* out) { *out << c.name; }

class NoteOfAJournal : public ::testing::TestWithParam<TRerunCase> {};

// Runs mapfix on the file in the case's environment, elsewhere being the
// folder that another XDG_STATE_HOME or HOME names.
TRunResult RerunIn(const TRerunCase& c, const TPrivateHome& home, const TScratchDir& elsewhere,
                   const std::string& path) {
  const TScopedVariable state("XDG_STATE_HOME",
                              c.other_state_home ? elsewhere.Path().c_str() : nullptr);
  const TScopedVariable other("HOME",
                              c.other_home ? elsewhere.Path().c_str() : home.Path().c_str());
  return RunMapfix({"-m", path});
}

// Nothing is left of what the killed run made, in the folders of either
// environment.
void ExpectNothingLeft(const TPrivateHome& home, const TStateHome& arbitrary,
                       const TScratchDir& elsewhere) {
  EXPECT_EQ(arbitrary.FolderEntries(), std::vector<std::string>{});
  EXPECT_EQ(home.StateFolderEntries(), std::vector<std::string>{});
  EXPECT_EQ(elsewhere.Entries(), std::vector<std::string>{});
}

// The killed run's journal lies in the folder its XDG_STATE_HOME names,
// which no other environment knows of; its note lies where every run of
// the user looks, and names the journal's folder. A rerun with another
// environment finishes the file from that journal, whatever it says,
// rather than take the mix for the file.
TEST_P(NoteOfAJournal, LeadsEveryEnvironmentToTheJournal) {
  const TRerunCase& c = GetParam();
  const TFileSystemImage& image = TFileSystemImage::Shared(TImageKind::kBindfs);
  if (!image.Mounted()) GTEST_SKIP() << image.Why();
  const TPrivateHome home;
  if (!home.Mounted()) GTEST_SKIP() << home.Why();
  const std::string big = image.File("big.map");
  const std::string alias = image.File("alias.map");
  const TStateHome arbitrary;
  bool killed = false;
  {
    const TScopedVariable own_home("HOME", home.Path().c_str());
    killed = KillTwoNamesWhileOverwritten(image, big, alias);
  }
  if (!killed) GTEST_SKIP() << "every run ended before the kill";
  // The journal alone lies where only the killed run's environment leads.
  EXPECT_EQ(arbitrary.FolderEntries().size(), 1u);
  const std::vector<std::string> noted = home.StateFolderEntries();
  EXPECT_TRUE(noted.size() == 1 && noted[0].ends_with(".rewriting"))
      << testing::PrintToString(noted);
  const std::string mix = ReadFileBytes(big);
  ASSERT_NE(mix, BigOld());
  ASSERT_NE(mix, BigNew());
  const TScratchDir elsewhere;
  const TRunResult rerun = RerunIn(c, home, elsewhere, alias);
  EXPECT_EQ(rerun.exit_status, 0);
  EXPECT_EQ(rerun.out, "");
  EXPECT_EQ(rerun.err, "");
  EXPECT_TRUE(HoldsBytes(big, BigNew()));
  EXPECT_TRUE(HoldsBytes(alias, BigNew()));
  EXPECT_EQ(image.Entries(), (std::vector<std::string>{"alias.map", "big.map"}));
  ExpectNothingLeft(home, arbitrary, elsewhere);
}

class NoteOfATemporary : public ::testing::TestWithParam<TRerunCase> {};

// Without marks, the new file is noted before it is named, where every run
// of the user looks: a run killed at the swap leaves the new file beside
// the old one, and a rerun in another environment than the killed run's
// removes it by its note and rewrites the file.
TEST_P(NoteOfATemporary, LeadsEveryEnvironmentToTheLeftover) {
  const TRerunCase& c = GetParam();
  if (!CanTrace()) GTEST_SKIP() << "needs strace, allowed to trace, to kill the run at the swap";
  const TFileSystemImage& image = TFileSystemImage::Shared(TImageKind::kBindfs);
  if (!image.Mounted()) GTEST_SKIP() << image.Why();
  const TPrivateHome home;
  if (!home.Mounted()) GTEST_SKIP() << home.Why();
  const std::string path = image.File("a.map");
  WriteFileBytes(path, kOld);
  const TStateHome arbitrary;
  TRunResult killed;
  {
    const TScopedVariable own_home("HOME", home.Path().c_str());
    killed = RunMapfix({"-m", path}, Injecting("renameat2", "signal=SIGKILL:when=1"));
  }
  ASSERT_EQ(killed.signal, SIGKILL) << killed.err;
  ASSERT_TRUE(HoldsBytes(path, kOld));
  const std::vector<std::string> left = image.Entries();
  ASSERT_EQ(left.size(), 2u) << testing::PrintToString(left);
  EXPECT_TRUE(left[0].starts_with(".a.map.mapfix-")) << left[0];
  const std::vector<std::string> noted = home.StateFolderEntries();
  EXPECT_TRUE(noted.size() == 1 && noted[0].ends_with(".replacing"))
      << testing::PrintToString(noted);
  const TScratchDir elsewhere;
  const TRunResult rerun = RerunIn(c, home, elsewhere, path);
  EXPECT_EQ(rerun.exit_status, 0);
  EXPECT_EQ(rerun.out, "");
  EXPECT_EQ(rerun.err, "");
  EXPECT_TRUE(HoldsBytes(path, kNew));
  EXPECT_EQ(image.Entries(), std::vector<std::string>{"a.map"});
  ExpectNothingLeft(home, arbitrary, elsewhere);
}

constexpr TRerunCase kReruns[] = {{"WithoutStateHome", false, false},
                                  {"WithAnotherHome", false, true},
                                  {"WithAnotherStateHome", true, false}};

std::string RerunName(const ::testing::TestParamInfo<TRerunCase>& param) {
  return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(Reruns, NoteOfAJournal, ::testing::ValuesIn(kReruns), RerunName);
INSTANTIATE_TEST_SUITE_P(Reruns, NoteOfATemporary, ::testing::ValuesIn(kReruns), RerunName);

// A FUSE file system has another device number on every mount, and a power
// cut implies one: the rerun after it still finds the note of the file it
// killed while overwritten, and finishes the file.
TEST(NotedJournal, IsFoundOnTheFileSystemMountedAgain) {
  TFileSystemImage& image = TFileSystemImage::Shared(TImageKind::kBindfs);
  if (!image.Mounted()) GTEST_SKIP() << image.Why();
  const TStateHome state;
  const TPrivateHome home;
  if (!home.Mounted()) GTEST_SKIP() << home.Why();
  const std::string big = image.File("big.map");
  const std::string alias = image.File("alias.map");
  const bool killed = KillTwoNamesWhileOverwritten(image, big, alias);
  const dev_t before = StatusOf(big).st_dev;
  ASSERT_TRUE(image.MountAgain()) << image.Why();
  ASSERT_NE(StatusOf(big).st_dev, before) << "the mount kept its device number";
  EXPECT_TRUE(Succeeded(RunMapfix({"-m", alias})));
  EXPECT_TRUE(HoldsBytes(big, BigNew()));
  EXPECT_TRUE(HoldsBytes(alias, BigNew()));
  EXPECT_EQ(image.Entries(), (std::vector<std::string>{"alias.map", "big.map"}));
  EXPECT_EQ(state.FolderEntries(), std::vector<std::string>{});
  EXPECT_EQ(home.StateFolderEntries(), std::vector<std::string>{});
  RecordProperty("killed in place", killed ? "yes" : "no, it ended first");
}

// Kills the rewrite of the file big.map, alone in the folder, on the
// new-file road, until the kill leaves its new file or the old one beside
// it; the leftover's name, empty where every run ended first.
std::string KillLeavingTheOther(const std::string& folder) {
  const std::string path = folder + "/big.map";
  const auto& [halves, tries] = kKillPoints[0];
  for (int attempt = 0; attempt < tries; ++attempt) {
    ::unlink(path.c_str());  // fusefat cannot truncate a file
    WriteFileBytes(path, BigOld());
    KillAfterWriting(path, halves * static_cast<long long>(BigNew().size()) / 2);
    const std::vector<std::string> names = NamesIn(folder);
    if (names.size() == 2 && names[1] == "big.map") return names[0];
  }
  return {};
}

// The new file a killed run left, noted where the file system keeps no
// marks, is still found by the rerun after a remount, and taken away:
// through the directory's inode where the volume keeps inode numbers
// (bindfs), by its name alone where it does not (exFAT, vfat).
class NotedReplacement : public ::testing::TestWithParam<TImageKind> {
 protected:
  void SetUp() override {
    image_ = &TFileSystemImage::Shared(GetParam());
    if (!image_->Mounted()) GTEST_SKIP() << image_->Why();
    if (!home_.Mounted()) GTEST_SKIP() << home_.Why();
  }
  // Whatever the runs noted, in either folder, is gone.
  void ExpectNoNoteLeft() const {
    EXPECT_EQ(state_.FolderEntries(), std::vector<std::string>{});
    EXPECT_EQ(home_.StateFolderEntries(), std::vector<std::string>{});
  }

  TFileSystemImage* image_ = nullptr;
  const TStateHome state_;
  const TPrivateHome home_;
};

TEST_P(NotedReplacement, IsFoundOnTheFileSystemMountedAgain) {
  TFileSystemImage& image = *image_;
  const std::string folder = image.File("maps");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const std::string big = folder + "/big.map";
  if (KillLeavingTheOther(folder).empty()) GTEST_SKIP() << "every run ended before the kill";
  const dev_t before = StatusOf(big).st_dev;
  ASSERT_TRUE(image.MountAgain()) << image.Why();
  ASSERT_NE(StatusOf(big).st_dev, before) << "the mount kept its device number";
  EXPECT_TRUE(Succeeded(RunMapfix({"-m", big})));
  EXPECT_TRUE(HoldsBytes(big, BigNew()));
  EXPECT_EQ(NamesIn(folder), std::vector<std::string>{"big.map"});
  ExpectNoNoteLeft();
}

// Where the volume renumbers its inodes, a note is named from the volume,
// the directory's path in it and the base name: a file of that name in
// another directory neither takes it nor touches what the other run left,
// which that file's own rerun then takes away.
TEST_P(NotedReplacement, IsNotTakenForAFileOfAnotherDirectory) {
  TFileSystemImage& image = *image_;
  const std::string first = image.File("first");
  const std::string second = image.File("second");
  ASSERT_EQ(::mkdir(first.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(second.c_str(), 0755), 0);
  const std::string leftover = KillLeavingTheOther(first);
  if (leftover.empty()) GTEST_SKIP() << "every run ended before the kill";
  const std::string left_bytes = ReadFileBytes(first + "/" + leftover);
  WriteFileBytes(second + "/big.map", kOld);
  ASSERT_TRUE(image.MountAgain()) << image.Why();
  EXPECT_TRUE(Succeeded(RunMapfix({"-m", second + "/big.map"})));
  EXPECT_TRUE(HoldsBytes(second + "/big.map", kNew));
  EXPECT_EQ(NamesIn(second), std::vector<std::string>{"big.map"});
  EXPECT_TRUE(HoldsBytes(first + "/" + leftover, left_bytes));
  EXPECT_TRUE(Succeeded(RunMapfix({"-m", first + "/big.map"})));
  EXPECT_TRUE(HoldsBytes(first + "/big.map", BigNew()));
  EXPECT_EQ(NamesIn(first), std::vector<std::string>{"big.map"});
  ExpectNoNoteLeft();
}

INSTANTIATE_TEST_SUITE_P(, NotedReplacement,
                         ::testing::Values(TImageKind::kBindfs, TImageKind::kExfat,
                                           TImageKind::kVfat),
                         [](const ::testing::TestParamInfo<TImageKind>& kind) {
                           return std::string(NameOf(kind.param));
                         });

// Makes name on the volume with the content and the given inode number,
// which tmpfs (under bindfs) hands out in turn; false where it went past.
bool MakeWithInode(const std::string& name, const std::string& content, ino_t inode) {
  for (int made = 0; made < 256; ++made) {
    WriteFileBytes(name, content);
    const ino_t got = StatusOf(name).st_ino;
    if (got >= inode) return got == inode;
    ::unlink(name.c_str());
  }
  return false;
}

// Two volumes of one kind, each with a file of the same inode number, the
// second mounted again under the number the first had once it is gone: the
// note that the first one's killed rewrite left is not taken for the
// second one's file, and finishes the first one's once it is back.
TEST(NotedJournal, IsNotTakenForAFileOfAnotherVolume) {
  TFileSystemImage first(TImageKind::kBindfs, 16);
  if (!first.Mounted()) GTEST_SKIP() << first.Why();
  TFileSystemImage second(TImageKind::kBindfs, 16);
  ASSERT_TRUE(second.Mounted()) << second.Why();
  const TStateHome state;
  const TPrivateHome home;
  if (!home.Mounted()) GTEST_SKIP() << home.Why();
  const bool killed =
      KillTwoNamesWhileOverwritten(first, first.File("big.map"), first.File("alias.map"));
  const struct stat killed_status = StatusOf(first.File("big.map"));
  const std::string other = second.File("other.map");
  const std::string other_alias = second.File("other-alias.map");
  if (!MakeWithInode(other, kOld, killed_status.st_ino)) {
    GTEST_SKIP() << "could not give a file the other volume's inode number";
  }
  ASSERT_EQ(::link(other.c_str(), other_alias.c_str()), 0);
  ASSERT_TRUE(first.Unmount()) << first.Why();
  ASSERT_TRUE(second.Unmount() && second.Mount()) << second.Why();
  RecordProperty("the device number taken over",
                 StatusOf(other).st_dev == killed_status.st_dev ? "yes" : "no");

  EXPECT_TRUE(Succeeded(RunMapfix({"-m", other_alias})));
  EXPECT_TRUE(HoldsBytes(other, kNew));
  ASSERT_TRUE(first.Mount()) << first.Why();
  EXPECT_TRUE(Succeeded(RunMapfix({"-m", first.File("alias.map")})));
  EXPECT_TRUE(HoldsBytes(first.File("big.map"), BigNew()));
  EXPECT_EQ(first.Entries(), (std::vector<std::string>{"alias.map", "big.map"}));
  EXPECT_EQ(second.Entries(), (std::vector<std::string>{"other-alias.map", "other.map"}));
  EXPECT_EQ(state.FolderEntries(), std::vector<std::string>{});
  EXPECT_EQ(home.StateFolderEntries(), std::vector<std::string>{});
  RecordProperty("killed in place", killed ? "yes" : "no, it ended first");
}

// exFAT and vfat number their files as they are looked up, so that after a
// remount a note named from a file's inode would lead to another file, or
// to none: with no marks either, nothing could lead a later run to the
// journal of a rewrite in place cut short. It is refused before anything
// is written.
class InodesNotKept : public ::testing::TestWithParam<TImageKind> {};

TEST_P(InodesNotKept, RefuseARewriteInPlace) {
  const TFileSystemImage& image = TFileSystemImage::Shared(GetParam());
  if (!image.Mounted()) GTEST_SKIP() << image.Why();
  const TStateHome state;
  const std::string path = image.File("a.map");
  WriteFileBytes(path, kOld);
  const TBindMount mount(path, path);
  if (!mount.Mounted()) GTEST_SKIP() << "cannot bind-mount a file here (needs root)";
  const TFileMark before = MarkOf(path);
  EXPECT_TRUE(ShowsFileError(RunMapfix({"-m", path}), "EFCreateError", CreateMessage(path)));
  EXPECT_TRUE(HoldsBytes(path, kOld));
  EXPECT_TRUE(IsUntouched(before, MarkOf(path)));
  EXPECT_EQ(image.Entries(), std::vector<std::string>{"a.map"});
  EXPECT_EQ(state.FolderEntries(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(, InodesNotKept, ::testing::Values(TImageKind::kExfat, TImageKind::kVfat),
                         [](const ::testing::TestParamInfo<TImageKind>& kind) {
                           return std::string(NameOf(kind.param));
                         });

INSTANTIATE_TEST_SUITE_P(, FileSystems, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<TFileSystemRow>& row) {
                           std::string name = NameOf(row.param.kind);
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
}  // namespace mapfix_test
