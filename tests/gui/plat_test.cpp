// Platform helpers: file URIs, UTF-8 repair, file tests and the
// show-in-folder fallback (with a stand-in dbus-send on the search path).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "gui/platform/gui_queue.hpp"
#include "gui/platform/plat.hpp"
#include "io/io_test_folder.hpp"

namespace kzel::gui::plat {
namespace {

// Checks the platform helpers against tables of conversions, real temporary files and a fake
// command. The conversion tests are pure, while the file tests need a folder of their own. The
// last test changes the process's PATH and uses the shared callback queue, so it empties the queue
// before counting and puts PATH back at the end.
TEST(Plat, FileUriEscapesAllButTheSafeSet) {
  const std::pair<const char*, const char*> cases[] = {
      {"/home/u/a b#c", "file:///home/u/a%20b%23c"},
      {"/caf\xC3\xA9", "file:///caf%C3%A9"},
      {"x,y%z?", "file://x%2Cy%25z%3F"},
      {"A-Z_a.z~0/9", "file://A-Z_a.z~0/9"},
      {"", "file://"},
  };
  for (const auto& [path, uri] : cases) EXPECT_EQ(FileUri(path), uri) << path;
}

TEST(Plat, Utf8DecodingRepairsBadBytes) {
  // Each bad byte yields its own U+FFFD, and decoding resumes at the next byte: after the stray
  // C3, 28 still reads as "(". For C0 AF the payload bits are 0 and 2F, which give "/".
  const std::pair<std::string, std::u32string> cases[] = {
      {"\xE2\x82", U"\uFFFD\uFFFD"},
      {"\xC3\x28", U"\uFFFD("},
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", U"a\u00E9\u20AC\U0001F600"},
      {"\x80x", U"\uFFFDx"},
      {"\xF8\x88\x80\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xC0\xAF", std::u32string(1, U'/')},  // overlong forms decode as computed
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(Utf8ToUtf32(bytes), text);
  // U+07FF and U+FFFF are the last code points of two and three bytes, so the round trip covers
  // the edges of the encoder's length choice.
  const std::u32string round = U"a\u00E9\u20AC\U0001F600\u07FF\uFFFF";
  EXPECT_EQ(Utf8ToUtf32(Utf32ToUtf8(round)), round);
}

TEST(Plat, FileTests) {
  test::TempFolder dir;
  dir.Write("f", "12345");
  const std::string file = (dir / "f").string();
  EXPECT_TRUE(IsFile(file));
  EXPECT_FALSE(IsDirectory(file));
  EXPECT_TRUE(IsDirectory(dir.path().string()));
  EXPECT_FALSE(IsFile(dir.path().string()));
  EXPECT_FALSE(IsFile((dir / "missing").string()));
  // The odd starting values show that a missing file resets both outputs instead of leaving them
  // untouched.
  uint64_t size = 7;
  std::string when = "x";
  FileSizeAndTime((dir / "missing").string(), &size, &when);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(when, "");
  FileSizeAndTime(file, &size, &when);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(when.size(), 16u) << when;  // "YYYY-MM-DD HH:MM"
  EXPECT_EQ(when[4], '-');
  EXPECT_EQ(when[10], ' ');

  // Seven letters and the terminating zero fill the array, so sizeof covers all eight bytes.
  char secret[8] = "abcdefg";
  SecureWipe(secret, sizeof secret);
  for (char c : secret) EXPECT_EQ(c, 0);
}

TEST(Plat, ShowInFolderFallsBackToTheFolder) {
  EXPECT_EQ(ContainingFolder("/home/u/x.zel"), "/home/u");
  EXPECT_EQ(ContainingFolder("/x"), "/");
  EXPECT_EQ(ContainingFolder("x.zel"), ".");
  const std::vector<std::string> args = ShowItemsArguments("file:///a");
  // ASSERT, not EXPECT, because the lines below index up to 8.
  ASSERT_EQ(args.size(), 9u);
  EXPECT_EQ(args[0], "dbus-send");
  EXPECT_EQ(args[3], "--dest=org.freedesktop.FileManager1");
  EXPECT_EQ(args[7], "array:string:file:///a");
  EXPECT_EQ(args[8], "string:");

  // A stand-in dbus-send that records its arguments and exits with the
  // status in the file next to it.
  test::TempFolder dir;
  const std::string tool = (dir / "dbus-send").string();
  // Shell built-ins only: the search path holds nothing else.
  const std::string d = dir.path().string();
  // The status file has no newline, so read reports end of file, yet it still stores the digit
  // that exit uses.
  dir.Write("dbus-send", "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + d + "/args\nread s < " + d +
                             "/status\nexit $s\n");
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  const char* old_path = getenv("PATH");
  const std::string saved = old_path ? old_path : "";
  setenv("PATH", dir.path().c_str(), 1);
  // Drops callbacks left in the queue earlier, so the sizes below count only this test's.
  TakeGuiCallbacks();

  struct Case {
    const char* status;  ///< nullptr: no dbus-send at all
    size_t posted;
  };
  // Success posts nothing; a failing or missing tool posts one callback. The missing case has to
  // be last, since it deletes the tool.
  for (const Case c : {Case{"0", 0}, Case{"1", 1}, Case{nullptr, 1}}) {
    if (c.status) {
      dir.Write("status", c.status);
    } else {
      std::filesystem::remove(tool);
    }
    ShowItemsOrOpenFolder("file:///a%20b", "/a b");
    // The queue is read straight after the call, so the fallback must be posted before that call
    // returns.
    EXPECT_EQ(TakeGuiCallbacks().size(), c.posted) << (c.status ? c.status : "missing");
  }
  // Each run of the tool overwrites this file, so it holds the arguments of the second case; the
  // third ran no tool.
  EXPECT_EQ(test::ReadText(dir / "args"),
            "--session\n--print-reply\n--dest=org.freedesktop.FileManager1\n--type=method_call\n"
            "/org/freedesktop/FileManager1\norg.freedesktop.FileManager1.ShowItems\n"
            "array:string:file:///a%20b\nstring:\n");
  // Only EXPECT is used since PATH was replaced: an ASSERT that failed would return early and
  // leave later tests with the changed path.
  setenv("PATH", saved.c_str(), 1);
}

}  // namespace
}  // namespace kzel::gui::plat
