// The reasons failed system calls add to messages.
#include <gtest/gtest.h>

#include <cerrno>

#include "base/system_reason.hpp"

namespace kzel {
namespace {

// The reason is the system's own error text with its first letter made small, as in "no space left
// on device". Code 0 means no reason is known, and then not even the colon is added.
TEST(SystemReason, ALowerCaseReasonAfterAColon) {
  struct Case {
    int code;
    const char* text;
  };
  const Case cases[] = {
      {ENOSPC, "cannot write a.txt: no space left on device"},
      {EACCES, "cannot write a.txt: permission denied"},
      {ENOENT, "cannot write a.txt: no such file or directory"},
      {EIO, "cannot write a.txt: input/output error"},
      {0, "cannot write a.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(WithReason("cannot write a.txt", c.code), c.text) << c.code;
  EXPECT_EQ(SystemReason(0), "");
}

// The code is added only where it explains the message: one that starts with "cannot" and has no
// reason yet. A message that already carries a reason keeps it, even when the code differs, and
// "truncated archive" describes the data, so an input/output error is not appended.
TEST(SystemReason, OnlyAReasonlessCannotMessageTakesTheFilesReason) {
  struct Case {
    const char* message;
    int code;
    const char* text;
  };
  const Case cases[] = {
      {"cannot write the archive", ENOSPC, "cannot write the archive: no space left on device"},
      {"cannot read the archive", EIO, "cannot read the archive: input/output error"},
      {"cannot write a.txt: permission denied", ENOSPC, "cannot write a.txt: permission denied"},
      {"truncated archive", EIO, "truncated archive"},
      {"cannot write the archive", 0, "cannot write the archive"},
  };
  for (const Case& c : cases) EXPECT_EQ(WithFileReason(c.message, c.code), c.text) << c.message;
}

}  // namespace
}  // namespace kzel
