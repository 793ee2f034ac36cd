// The command line: task mode's arguments, the launch arguments that open a
// screen, and list files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "gui/app/zel_app.hpp"
#include "gui/task/command_line.hpp"
#include "gui/task/task_batch.hpp"
#include "io/io_test_folder.hpp"
#include "support/run_tool.hpp"

namespace kzel::gui {
namespace {

// Points TMPDIR at a folder of the test's own for the list files.
class ListFiles : public ::testing::Test {
 protected:
  // The old value is copied before setenv, which may invalidate the pointer getenv returned. had_
  // tells a variable that was unset from one that was empty.
  void SetUp() override {
    const char* old = getenv("TMPDIR");
    saved_ = old ? old : "";
    had_ = old != nullptr;
    setenv("TMPDIR", temp_.path().c_str(), 1);
  }
  // A variable that was not set is removed again, not left empty, so later tests in the process
  // see the environment they started with.
  void TearDown() override {
    if (had_) {
      setenv("TMPDIR", saved_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  // The file lies directly in the folder TMPDIR names, so a successful ReadListFile deletes it:
  // each list made here can be read once.
  std::string List(const std::string& name, const std::string& text) {
    temp_.Write(name, text);
    return (temp_ / name).string();
  }
  test::TempFolder temp_;
  std::string saved_;
  bool had_ = false;
};

TEST_F(ListFiles, LinesWithoutCarriageReturnsOrBlanks) {
  // Five lines, three paths: one holding only a carriage return and one empty line are skipped,
  // and "/c" counts though no newline ends it.
  const std::string list = List("list", "/a/x.zel\r\n\r\n\n/b/y z.zip\n/c\r");
  EXPECT_EQ(ReadListFile(list), (std::vector<std::string>{"/a/x.zel", "/b/y z.zip", "/c"}));
  EXPECT_FALSE(std::filesystem::exists(list)) << "a list left in the temporary folder is deleted";
  // A list that is no longer there gives no paths, just like an empty one.
  EXPECT_TRUE(ReadListFile(list).empty());
}

// Only a file directly in the temporary folder is deleted after reading. One in a subfolder of it
// is read but kept, and a link there is neither read nor removed, so a link cannot be used to
// reach a file elsewhere.
TEST_F(ListFiles, AFileOutsideTheTemporaryFolderIsReadButKept) {
  test::TempFolder elsewhere;
  elsewhere.Write("notes.txt", "one\ntwo\n");
  const std::filesystem::path sub = temp_ / "sub";
  std::filesystem::create_directory(sub);
  // The unnamed stream is closed at the end of the statement, so the text is in the file before it
  // is read.
  std::ofstream(sub / "list") << "three\n";
  std::filesystem::create_symlink(elsewhere / "notes.txt", temp_ / "link");
  EXPECT_EQ(ReadListFile((elsewhere / "notes.txt").string()), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(ReadListFile((sub / "list").string()), std::vector<std::string>{"three"});
  EXPECT_TRUE(ReadListFile((temp_ / "link").string()).empty()) << "a link is not followed";
  EXPECT_TRUE(std::filesystem::exists(elsewhere / "notes.txt"));
  EXPECT_TRUE(std::filesystem::exists(sub / "list"));
  EXPECT_TRUE(std::filesystem::is_symlink(temp_ / "link"));
}

TEST_F(ListFiles, OnlyARegularFileOfSaneSizeIsRead) {
  // A pipe must not block the start (a guard writes to it after 2 minutes,
  // so a hang fails the test instead of stopping it); a device must not be
  // read for ever.
  const std::filesystem::path pipe = temp_ / "pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  std::atomic<bool> done{false}, released{false};
  std::thread guard([&] {
    for (int i = 0; !done; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // 6000 rounds of 20 ms make the two minutes; until then the guard only watches for done.
      if (i < 6000) continue;
      // Opening a pipe to write with O_NONBLOCK fails while nobody has it open for reading, so
      // success means the reader is stuck on it. Closing the descriptor then gives that reader an
      // end of file and lets it return.
      const int fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        released = true;
        close(fd);
      }
    }
  });
  const std::vector<std::string> from_pipe = ReadListFile(pipe.string());
  // Set before the join, since the guard's loop has no other end.
  done = true;
  guard.join();
  EXPECT_FALSE(released) << "reading the pipe blocked";
  EXPECT_TRUE(from_pipe.empty());
  EXPECT_TRUE(std::filesystem::exists(pipe));

  // 4096 characters is the longest line accepted. One more makes the whole list refused, its good
  // line "a" too, and the file kept; a carriage return at the end is not counted, so "path-line"
  // passes. The size limit is 16 MiB, or 16777216 bytes: "huge" is 2 + 16777215, one over, and
  // "at-limit" is exactly that.
  const std::string path_line(4096, 'p');
  const struct {
    std::string path;
    std::vector<std::string> paths;
    bool kept;
  } cases[] = {
      {"/dev/zero", {}, true},
      {List("huge", "a\n" + std::string((16 << 20) - 1, '\n')), {}, true},
      {List("at-limit", "a\n" + std::string((16 << 20) - 2, '\n')), {"a"}, false},
      {List("long-line", "a\n" + path_line + "q\n"), {}, true},
      {List("path-line", "a\n" + path_line + "\r\n"), {"a", path_line}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadListFile(c.path), c.paths) << c.path;
    EXPECT_EQ(std::filesystem::exists(c.path), c.kept) << c.path;
  }
}

TEST_F(ListFiles, TaskArguments) {
  struct Case {
    std::vector<std::string> args;
    bool active;
    int kind, state;
    std::vector<std::string> items;
  };
  const std::string list = List("l", "p.zel\nq.zel\n");
  // The order of the cases matters: the repair case reads and thereby deletes the shared list, so
  // the later test case with the same list finds nothing and starts no batch. With two words after
  // "--list" it is not taken as an option, and all three words become items.
  const Case cases[] = {
      {{"kzel_gui", "--task", "test", "a.zel", "b.zel"}, true, kTaskTest, kTaskNextItem, {"a.zel", "b.zel"}},
      {{"kzel_gui", "--task", "repair", "a.zel"}, true, kTaskRepair, kTaskNextItem, {"a.zel"}},
      {{"kzel_gui", "--task", "extract-to", "d/x.zip"}, true, kTaskExtractTo, kTaskConfirmOutput, {"d/x.zip"}},
      {{"kzel_gui", "--task", "convert", "x.zip"}, true, kTaskConvert, kTaskConfirmOutput, {"x.zip"}},
      {{"kzel_gui", "--task", "repair", "--list", list}, true, kTaskRepair, kTaskNextItem, {"p.zel", "q.zel"}},
      {{"kzel_gui", "--task", "test", "--list", "a", "b"}, true, kTaskTest, kTaskNextItem, {"--list", "a", "b"}},
      {{"kzel_gui", "--task", "test", "--list", list}, false, kTaskTest, kTaskNextItem, {}},  // now gone
      {{"kzel_gui", "--task", "unzip", "x"}, false, kTaskTest, kTaskNextItem, {}},
      {{"kzel_gui", "--task", "test"}, false, kTaskTest, kTaskNextItem, {}},
      {{"kzel_gui", "x.zel"}, false, kTaskTest, kTaskNextItem, {}},
  };
  for (const Case& c : cases) {
    TaskBatch task;
    ZelApp app;
    ParseTaskArgs(c.args, task, app);
    EXPECT_EQ(task.active, c.active) << c.args[2];
    EXPECT_EQ(app.keep_log, c.active);
    // For a line that starts no batch, the kind and state in the table are only fillers and are
    // not compared.
    if (!c.active) continue;
    EXPECT_EQ(task.kind, c.kind);
    EXPECT_EQ(task.state, c.state);
    EXPECT_EQ(task.items, c.items);
  }
}

TEST_F(ListFiles, LaunchArgumentsPickAScreen) {
  test::TempFolder dir;
  const std::string d = dir.path().string();
  dir.Write("a", "1");
  dir.Write("b", "2");
  std::filesystem::create_directory(dir / "dir");
  dir.Write("notes.txt", "3");
  // A real zip, made by bsdtar. x.KZEL and y.zel below are never written: for x.KZEL the ending
  // alone, in any case, picks the extract screen.
  ASSERT_TRUE(kzel::test::RunTool({"bsdtar", "-c", "-f", d + "/notes.zip", "--format", "zip", "notes.txt"}, d));
  const std::string list = List("inputs", d + "/a\n" + d + "/dir\n");
  using R = LaunchRequest;
  struct Case {
    std::vector<std::string> args;
    R::Screen screen;
    std::string path;
    size_t inputs;
    std::string input_text;
  };
  // One path after "--compress" is handed over as path with no inputs; several, or a list, fill
  // inputs and leave path empty, with a summary to show in its place.
  const Case cases[] = {
      {{"kzel_gui"}, R::kNothing, "", 0, ""},
      {{"kzel_gui", d + "/dir"}, R::kCompress, d + "/dir", 0, ""},
      {{"kzel_gui", d + "/x.KZEL"}, R::kExtract, d + "/x.KZEL", 0, ""},
      {{"kzel_gui", d + "/notes.txt", "ignored"}, R::kCompress, d + "/notes.txt", 0, ""},
      {{"kzel_gui", d + "/notes.zip"}, R::kExtract, d + "/notes.zip", 0, ""},
      {{"kzel_gui", "--extract", d + "/y.zel"}, R::kExtract, d + "/y.zel", 0, ""},
      {{"kzel_gui", "--extract", "a", "b"}, R::kNothing, "", 0, ""},
      {{"kzel_gui", "--compress", d + "/a"}, R::kCompress, d + "/a", 0, ""},
      {{"kzel_gui", "--compress", d + "/a", d + "/b", d + "/dir"}, R::kCompress, "", 3,
       "2 files and 1 folder in " + d + "/"},
      {{"kzel_gui", "--compress", "--list", list}, R::kCompress, "", 2, "1 file and 1 folder in " + d + "/"},
      {{"kzel_gui", "--compress"}, R::kNothing, "", 0, ""},
      {{"kzel_gui", "--task", "unzip", "x"}, R::kNothing, "", 0, ""},
      {{"kzel_gui", "--task", "test", "--list", d + "/no such list"}, R::kNothing, "", 0, ""},
  };
  for (const Case& c : cases) {
    TaskBatch task;
    ZelApp app;
    const LaunchRequest request = HandleLaunchArgs(c.args, task, app);
    const std::string what = c.args.size() > 1 ? c.args[1] : "";
    EXPECT_EQ(request.screen, c.screen) << what;
    EXPECT_EQ(request.path, c.path) << what;
    EXPECT_EQ(request.inputs.size(), c.inputs) << what;
    EXPECT_EQ(request.input_text, c.input_text) << what;
    // The output suggested for several inputs must lie in the folder they come from.
    if (c.inputs > 0) {
      EXPECT_EQ(request.output_text.substr(0, d.size()), d) << what;
    }
  }
  // Too long for the output field: left out rather than cut into another path.
  const std::string deep = "/" + std::string(3000, 'x') + "/";
  TaskBatch none;
  ZelApp idle;
  const LaunchRequest long_one = HandleLaunchArgs({"kzel_gui", "--compress", deep + "a", deep + "b"}, none, idle);
  EXPECT_EQ(long_one.inputs.size(), 2u);
  EXPECT_EQ(long_one.output_text, "");
  // "2 missing in " and a folder of 3002 characters would be longer than this. The summary is only
  // shown, while the paths stay whole in inputs, so here cutting does no harm.
  EXPECT_EQ(long_one.input_text.size(), 2047u);

  ZelApp busy;
  // Set by hand, so no worker runs. A launch that arrives during a job or a batch must open no
  // screen, even with arguments that would otherwise pick one.
  busy.busy = true;
  TaskBatch task;
  EXPECT_EQ(HandleLaunchArgs({"kzel_gui", "x.zel"}, task, busy).screen, R::kNothing);
  task.active = true;
  EXPECT_EQ(HandleLaunchArgs({"kzel_gui", d + "/dir"}, task, busy).screen, R::kNothing);
}

// Kinds with a count of zero are left out, "missing" has no plural, and the last two parts are
// joined by "and", the ones before by a comma. Paths without a folder are said to be in ".".
TEST(InputsSummary, CountsFilesAndFolders) {
  test::TempFolder dir;
  std::filesystem::create_directory(dir / "f1");
  std::filesystem::create_directory(dir / "f2");
  const std::string d = dir.path().string() + "/";
  EXPECT_EQ(InputsSummary({d + "f1", d + "f2"}), "2 folders in " + d);
  // A path where nothing is was counted as a file.
  EXPECT_EQ(InputsSummary({d + "x", d + "f1"}), "1 folder and 1 missing in " + d);
  EXPECT_EQ(InputsSummary({"x", "y"}), "2 missing in .");
  // Written only now, so the earlier checks see a folder that holds nothing but f1 and f2.
  dir.Write("a.txt", "a");
  EXPECT_EQ(InputsSummary({d + "a.txt", d + "f1", d + "f2", d + "x"}), "1 file, 2 folders and 1 missing in " + d);
}

}  // namespace
}  // namespace kzel::gui
