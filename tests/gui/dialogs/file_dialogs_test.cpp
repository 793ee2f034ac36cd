// The file dialogs: the filter lists and their form for SDL, the switch to
// the built-in browser, and the desktop dialog through SDL with a stand-in
// dialog program (answering, cancelling, and failing, which opens the
// built-in browser with the same request).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <SDL3/SDL.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "gui/dialogs/builtin_browser.hpp"
#include "gui/dialogs/file_dialogs.hpp"
#include "gui/platform/gui_queue.hpp"
#include "gui/window/window_services.hpp"
#include "io/io_test_folder.hpp"

// SDL 3.2 keeps the record of every detached thread that ran a desktop
// dialog; a sanitizer build's leak checker is told so (with whole stacks,
// which SDL's code, built without frame pointers, needs).
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:SDL_CreateThreadWithPropertiesRuntime\n"; }

namespace kzel::gui {
namespace {

using kzel::test::ReadText;
using kzel::test::TempFolder;

TEST(FileDialogs, OnlyTheExactValueForcesTheBuiltInBrowser) {
  EXPECT_TRUE(BuiltinDialogForced("builtin"));
  for (const char* other : {"", "Builtin", "builtin ", "desktop", "1"}) EXPECT_FALSE(BuiltinDialogForced(other)) << other;
  EXPECT_FALSE(BuiltinDialogForced(nullptr));
}

TEST(FileDialogs, PatternsReachSdlWithoutStarDot) {
  struct Case {
    const char* patterns;
    const char* sdl;
  };
  const Case cases[] = {{"*.zel;*.kzel", "zel;kzel"}, {"*.*", "*"},       {"*", "*"},          {"*.zel;;*.kzel", "zel;kzel"},
                        {"*.Z", "Z"},                 {"name", "name"},   {";*.gz;", "gz"}};
  for (const Case& c : cases) EXPECT_EQ(SdlPatternList(c.patterns), c.sdl) << c.patterns;
}

TEST(FileDialogs, FilterLists) {
  auto rows = [](const FileFilters& filters) {
    std::vector<std::string> out;
    for (const FileFilter& f : filters) out.push_back(std::string(f.name) + " | " + f.patterns);
    return out;
  };
  EXPECT_EQ(rows(SaveArchiveFilters()),
            (std::vector<std::string>{"Korvane ZEL Archives | *.zel", "All Files | *.*"}));
  EXPECT_EQ(rows(CompressInputFilters()),
            (std::vector<std::string>{"All Files | *.*", "Korvane ZEL Archives | *.zel;*.kzel"}));
  EXPECT_EQ(rows(OpenArchiveFilters()),
            (std::vector<std::string>{
                "All Supported Types | *.zel;*.kzel;*.zip;*.jar;*.nupkg;*.7z;*.rar;*.tar;*.tgz;*.tbz2;*.txz;*.tzst;*.gz;"
                "*.bz2;*.xz;*.lzma;*.zst;*.lz;*.lz4;*.Z;*.cab;*.iso",
                "Korvane ZEL Archives | *.zel;*.kzel", "All Files | *.*"}));
}

TEST(FileDialogs, DefaultExtensionOnlyForANameWithoutADot) {
  struct Case {
    const char* path;
    const char* extension;
    const char* result;
  };
  const Case cases[] = {{"/a/backup", "zel", "/a/backup.zel"}, {"/a/backup.tar", "zel", "/a/backup.tar"},
                        {"/a/backup.zel", "zel", "/a/backup.zel"}, {"/a.b/backup", "zel", "/a.b/backup.zel"},
                        {"/a/backup", "", "/a/backup"}};
  for (const Case& c : cases) EXPECT_EQ(AddDefaultExtension(c.path, c.extension), c.result) << c.path;
}

TEST(FileDialogs, TheEnvironmentSendsEveryDialogToTheBuiltInBrowser) {
  setenv("KZEL_GUI_DIALOG", "builtin", 1);
  const int open_before = OpenDialogCount();
  OpenFolderDialog("Select the folder", [](const std::string&) {});
  unsetenv("KZEL_GUI_DIALOG");
  EXPECT_TRUE(Browser().open_request);
  EXPECT_EQ(Browser().mode, kDialogFolder);
  EXPECT_EQ(Browser().title, "Select the folder");
  EXPECT_EQ(OpenDialogCount(), open_before);
  CancelBrowser();
  Browser().open_request = false;
}

// Runs what SDL's dialog thread posts until done() holds.  The deadline
// only ends a hang: a dialog program started on a loaded machine, under a
// sanitizer, can take many seconds to answer.
bool RunPostedUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    RunGuiCallbacks();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// The threads this process runs now.
size_t ThreadCount() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

std::string& SdlLogText() {
  static std::string text;
  return text;
}

void SDLCALL KeepSdlLog(void*, int, SDL_LogPriority, const char* message) { SdlLogText() += message; }

// A dialog program that logs its arguments and prints the prepared answer
// (exit 1, as a cancelled dialog, when there is none).
class StandInDialogProgram {
 public:
  StandInDialogProgram() {
    const std::filesystem::path program = dir_ / "zenity";
    std::ofstream(program) << "#!/bin/sh\n"
                              "[ \"$1\" = --version ] && exit 0\n"
                              "echo \"$*\" >> '" << (dir_ / "arguments").string() << "'\n"
                              "answer=$(cat '" << (dir_ / "answer").string() << "')\n"
                              "[ -z \"$answer\" ] && exit 1\n"
                              "echo \"$answer\"\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    old_path_ = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (dir_.path().string() + ":" + old_path_).c_str(), 1);
  }
  ~StandInDialogProgram() { setenv("PATH", old_path_.c_str(), 1); }
  void Answer(const std::string& path) { dir_.Write("answer", path); }
  std::string Arguments() { return ReadText(dir_ / "arguments"); }

 private:
  TempFolder dir_;
  std::string old_path_;
};

// One process-wide sequence: SDL keeps the dialog driver it found first.
TEST(FileDialogs, DesktopDialogsThroughSdl) {
  ASSERT_TRUE(SDL_Init(0));  // as the program has it: SDL's threads and objects are tracked
  const size_t threads_before = ThreadCount();
  SDL_SetLogOutputFunction(KeepSdlLog, nullptr);
  const int open_before = OpenDialogCount();

  // No dialog from the desktop: the same request goes to the built-in browser.
  SDL_SetHint(SDL_HINT_FILE_DIALOG_DRIVER, "none");
  int called = 0;
  SaveFileDialog(SaveArchiveFilters(), "zel", [&](const std::string&) { ++called; });
  ASSERT_TRUE(RunPostedUntil([&] { return OpenDialogCount() == open_before; }));
  EXPECT_NE(SdlLogText().find("No file dialog from the desktop ("), std::string::npos) << SdlLogText();
  EXPECT_NE(SdlLogText().find("): using the built-in one"), std::string::npos);
  EXPECT_TRUE(Browser().open_request);
  EXPECT_EQ(Browser().mode, kDialogSaveFile);
  EXPECT_EQ(Browser().default_extension, "zel");
  EXPECT_EQ(Browser().filters.size(), 2u);
  ASSERT_TRUE(Browser().callback);
  Browser().callback("x");
  EXPECT_EQ(called, 1);
  CancelBrowser();
  Browser().open_request = false;

  // A desktop dialog answers on its own thread; the answer arrives posted.
  StandInDialogProgram program;
  SDL_SetHint(SDL_HINT_FILE_DIALOG_DRIVER, "zenity");
  std::vector<std::string> delivered;
  auto keep = [&](const std::string& path) { delivered.push_back(path); };
  program.Answer("/tmp/out/backup");
  SaveFileDialog(SaveArchiveFilters(), "zel", keep);
  EXPECT_EQ(OpenDialogCount(), open_before + 1);
  ASSERT_TRUE(RunPostedUntil([&] { return delivered.size() == 1; }));
  EXPECT_EQ(delivered[0], "/tmp/out/backup.zel");
  EXPECT_NE(program.Arguments().find("--file-filter"), std::string::npos);

  OpenFileDialog(OpenArchiveFilters(), keep);  // an open dialog adds no extension
  ASSERT_TRUE(RunPostedUntil([&] { return delivered.size() == 2; }));
  EXPECT_EQ(delivered[1], "/tmp/out/backup");

  program.Answer("/tmp/out");
  const std::string before_folder = program.Arguments();
  ShowFileDialog(kDialogFolder, OpenArchiveFilters(), "Select the folder", nullptr, keep);
  ASSERT_TRUE(RunPostedUntil([&] { return delivered.size() == 3; }));
  EXPECT_EQ(program.Arguments().substr(before_folder.size()).find("--file-filter"), std::string::npos)
      << "a folder dialog sent filters";

  program.Answer("");  // cancelled
  OpenFileDialog(OpenArchiveFilters(), keep);
  ASSERT_TRUE(RunPostedUntil([&] { return OpenDialogCount() == open_before; }));
  EXPECT_EQ(delivered.size(), 3u);
  EXPECT_FALSE(Browser().open_request);
  SDL_SetLogOutputFunction(nullptr, nullptr);
  // SDL's dialog threads end just after their answer is posted; they are
  // waited for before SDL frees the state they still use on their way out.
  EXPECT_TRUE(RunPostedUntil([&] { return ThreadCount() <= threads_before; }))
      << ThreadCount() << " threads, " << threads_before << " before the dialogs";
  SDL_Quit();
}

}  // namespace
}  // namespace kzel::gui
