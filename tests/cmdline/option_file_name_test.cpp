// The option query that yields a file name takes the name's native form
// from the same argument, at the same place, as its bytes.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "shell/custom_application.h"
#include "shell/file_name.h"

namespace fw {
namespace {

TNativeText Native(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }

// An argument vector whose native forms differ from its bytes (upper
// case), so that a value read from the wrong argument or place shows.
class TGivenArguments : public TCustomApplication {
 public:
  explicit TGivenArguments(std::vector<std::string> words)
      : TCustomApplication(nullptr), arguments_(std::move(words)) {
    arguments_.insert(arguments_.begin(), "mapfix");
  }
  [[nodiscard]] std::string GetParams(int index) const override {
    return arguments_.at(static_cast<std::size_t>(index));
  }
  [[nodiscard]] TNativeText GetNativeParams(int index) const override {
    std::string upper = GetParams(index);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return Native(upper);
  }
  [[nodiscard]] int GetParamCount() const override {
    return static_cast<int>(arguments_.size()) - 1;
  }

 private:
  std::vector<std::string> arguments_;
};

TEST(OptionFileName, TakesTheNativeFormFromTheValuesOwnArgument) {
  struct TCase {
    std::vector<std::string> words;
    std::string bytes;
    std::string native;
  };
  const TCase cases[] = {
      {{"-m", "a.map", "--map=b.map"}, "a.map", "A.MAP"},
      {{"--map=b=c.map", "x.map"}, "b=c.map", "B=C.MAP"},
      {{"-m", "a.map", "-m", "d.map"}, "d.map", "D.MAP"},
      {{"--map"}, "", ""},
      {{"-m", "-h"}, "", ""},
  };
  for (const TCase& c : cases) {
    const TFileName name = TGivenArguments(c.words).OptionFileName('m', "map");
    EXPECT_EQ(name.Bytes(), c.bytes) << c.words.front();
    EXPECT_EQ(name.Native(), Native(c.native)) << c.words.front();
  }
}

// Arguments given by GetParams alone have their native form read from
// their bytes: a name known only as bytes.
TEST(OptionFileName, ReadsTheNativeFormFromBytesWhereNoneIsGiven) {
  class TBytesOnly : public TCustomApplication {
   public:
    TBytesOnly() : TCustomApplication(nullptr) {}
    [[nodiscard]] std::string GetParams(int index) const override {
      return index == 0 ? "mapfix" : index == 1 ? "-m" : "plain.map";
    }
    [[nodiscard]] int GetParamCount() const override { return 2; }
  };
  const TFileName name = TBytesOnly().OptionFileName('m', "map");
  EXPECT_EQ(name.Bytes(), "plain.map");
  EXPECT_EQ(name.Native(), TFileName("plain.map").Native());
  EXPECT_EQ(name.Native(), Native("plain.map"));
}

}  // namespace
}  // namespace fw
