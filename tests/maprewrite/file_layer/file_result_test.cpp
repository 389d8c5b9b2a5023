// The one place where a failure of the file layer becomes the error a user
// sees: each kind its class and message, the file named as given.
#include <gtest/gtest.h>

#include <string>

#include "maprewrite/file_layer/sys/file_result.h"
#include "shell/error_classes.h"

namespace {

struct TRaised {
  std::string class_name;
  std::string message;
};

TRaised RaisedBy(const fw::TStatus& status, const std::string& file_name) {
  try {
    status.OrRaise(file_name);
  } catch (const fw::Exception& error) {
    return {std::string(error.ClassName()), error.Message()};
  }
  return {};
}

TEST(FileResult, EachKindRaisesItsErrorAndOnlyAFailureRaises) {
  const std::string name = "d\xe9j\xe0 vu/map.txt";
  const struct {
    fw::TFailureKind kind;
    TRaised raised;
  } cases[] = {
      {fw::TFailureKind::kOpen, {"EFOpenError", "Unable to open file \"" + name + "\""}},
      {fw::TFailureKind::kCreate, {"EFCreateError", "Unable to create file \"" + name + "\""}},
      {fw::TFailureKind::kRead, {"EReadError", "Stream read error"}},
      {fw::TFailureKind::kWrite, {"EWriteError", "Stream write error"}},
  };
  for (const auto& c : cases) {
    const fw::TStatus failed = fw::TFailure{c.kind, std::make_error_code(std::errc::io_error)};
    const TRaised raised = RaisedBy(failed, name);
    EXPECT_EQ(raised.class_name, c.raised.class_name);
    EXPECT_EQ(raised.message, c.raised.message);
  }
  EXPECT_EQ(RaisedBy(fw::TStatus(), name).class_name, "");

  fw::TResult<int> value = 7;
  EXPECT_EQ(std::move(value).OrRaise(name), 7);
}

}  // namespace
