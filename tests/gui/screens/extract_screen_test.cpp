// The extract screen's rules and entry points: the automatic destination,
// the password row, when Decompress and Repair are offered, the lines a new
// preview logs, the tree box's message, and the question before existing
// files are replaced.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include <unistd.h>

#include "gui/app/zel_app.hpp"
#include "gui/dialogs/question_box.hpp"
#include "gui/app/archive_preview.hpp"
#include "gui/screens/extract_rules.hpp"
#include "gui/panels/progress_state.hpp"
#include "gui/panels/screen_state.hpp"
#include "gui/screens/screens.hpp"
#include "gui/widgets/palette.hpp"
#include "gui/window/window_fonts.hpp"
#include "gui/window/window_services.hpp"
#include "gui_job_fixtures.hpp"
#include "headless_imgui.hpp"
#include "io/io_test_folder.hpp"

namespace kzel::gui {
namespace {

using kzel::test::TempFolder;

Entry FileEntry(const std::string& name, uint64_t size) {
  Entry entry;
  entry.name = name;
  entry.size = size;
  return entry;
}

std::shared_ptr<ArchivePreview> LoadedPreview(const std::string& path, const std::vector<Entry>& entries) {
  auto preview = std::make_shared<ArchivePreview>();
  preview->path = path;
  preview->loaded = true;
  preview->kind_text = "Korvane ZEL Archive";
  BuildPreviewTree(*preview, entries);
  return preview;
}

void WaitForPreview() {
  while (App().preview_loading.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TEST(ExtractScreen, DestinationFollowsTheArchivesLayout) {
  TempFolder dir;
  const std::string archive = dir.path().string() + "/photos.zel";
  const auto one_root = LoadedPreview(archive, {FileEntry("photos/a.jpg", 1), FileEntry("photos/b.jpg", 1)});
  const auto several = LoadedPreview(archive, {FileEntry("a.jpg", 1), FileEntry("b.jpg", 1)});
  std::string destination;
  ASSERT_TRUE(AutoDestination(*one_root, archive, "", &destination));
  EXPECT_EQ(destination, dir.path().string() + "/");
  ASSERT_TRUE(AutoDestination(*several, archive, "", &destination));
  EXPECT_EQ(destination, dir.path().string() + "/photos");

  destination = "kept";
  EXPECT_FALSE(AutoDestination(*several, archive, archive, &destination));  // filled for it already
  EXPECT_FALSE(AutoDestination(*several, dir.path().string() + "/other.zel", "", &destination));
  several->needs_password = true;
  EXPECT_FALSE(AutoDestination(*several, archive, "", &destination));
  several->needs_password = false;
  several->loaded = false;
  EXPECT_FALSE(AutoDestination(*several, archive, "", &destination));
  EXPECT_EQ(destination, "kept");
}

TEST(ExtractScreen, PasswordRowAndDecompressButton) {
  ArchivePreview preview;
  preview.path = "/a.zel";
  EXPECT_FALSE(PasswordRowShown(&preview));
  EXPECT_FALSE(PasswordRowShown(nullptr));
  preview.needs_password = true;
  EXPECT_TRUE(PasswordRowShown(&preview));
  EXPECT_STREQ(PasswordRowLabel(true), "Password (the archive is encrypted, names too)");
  EXPECT_STREQ(PasswordRowLabel(false), "Password (the files are encrypted)");

  EXPECT_FALSE(ExtractEnabled(&preview, "/a.zel", "/out", "pw"));  // not readable yet
  preview.needs_password = false;
  preview.loaded = true;
  EXPECT_TRUE(ExtractEnabled(&preview, "/a.zel", "/out", ""));
  EXPECT_FALSE(ExtractEnabled(&preview, "", "/out", ""));
  EXPECT_FALSE(ExtractEnabled(&preview, "/a.zel", "", ""));  // nowhere to go
  EXPECT_FALSE(ExtractEnabled(nullptr, "/a.zel", "/out", ""));
  preview.encrypted = true;
  EXPECT_FALSE(ExtractEnabled(&preview, "/a.zel", "/out", ""));
  EXPECT_TRUE(ExtractEnabled(&preview, "/a.zel", "/out", "pw"));
}

TEST(ExtractScreen, ThePlaceOfAnExtractionIsAWholePath) {
  const std::string here = std::filesystem::current_path().string();
  const struct {
    const char* archive;
    const char* location;
    std::string place;
  } cases[] = {
      {"/home/me/a.zel", "/srv/out", "/srv/out"},
      {"/home/me/a.zel", "out", "/home/me/out"},
      {"/home/me/a.zel", "../x/./y", "/home/me/../x/./y"},  // as the kernel takes it, after links
      {"a.zel", "out", here + "/out"},
      {"in/a.zel", "out", here + "/in/out"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtractionPlace(c.archive, c.location), c.place) << c.location;
}

// A working folder removed under the window (a terminal's folder deleted
// after the program started there) made the press of Decompress end the
// program: the place is then left as the job will find it, and the job
// says why it cannot be made.
TEST(ExtractScreen, APlaceBelowAWorkingFolderThatIsGoneEndsNothing) {
  const std::filesystem::path before = std::filesystem::current_path();
  std::string here = "unset", below = "unset";
  {
    test::TempFolder gone;
    ASSERT_EQ(::chdir(gone.path().c_str()), 0);
  }
  EXPECT_NO_THROW(here = ExtractionPlace("a.zel", "out"));
  EXPECT_NO_THROW(below = ExtractionPlace("in/a.zel", "out"));
  ASSERT_EQ(::chdir(before.c_str()), 0);
  EXPECT_EQ(here, "out");
  EXPECT_EQ(below, "in/out");
}

TEST(ExtractScreen, RepairIsOfferedByTheLastJobFirstThenByThePreview) {
  ArchivePreview preview;
  preview.path = "/a.zel";
  preview.repair_state = kRepairPossible;
  struct Case {
    bool finished, busy;
    int job_offer;
    const char* job_source;
    const ArchivePreview* preview;
    const char* archive;
    int offer;
  };
  const Case cases[] = {
      {true, false, kRepairImpossible, "/a.zel", &preview, "/a.zel", kRepairImpossible},  // the job knows better
      {true, false, kRepairNone, "/a.zel", &preview, "/a.zel", kRepairPossible},
      {true, false, kRepairPossible, "/b.zel", nullptr, "/a.zel", kRepairNone},          // about another archive
      {true, true, kRepairPossible, "/a.zel", nullptr, "/a.zel", kRepairNone},           // still busy
      {false, false, kRepairPossible, "/a.zel", nullptr, "/a.zel", kRepairNone},
      {false, false, kRepairNone, "", &preview, "/other.zel", kRepairNone},
  };
  for (const Case& c : cases) {
    RepairFacts facts;
    facts.finished = c.finished, facts.busy = c.busy, facts.job_offer = c.job_offer;
    facts.job_source = c.job_source, facts.preview = c.preview;
    EXPECT_EQ(ExtractRepairOffer(facts, c.archive), c.offer) << c.job_source << " " << c.archive;
  }
}

TEST(ExtractScreen, LinesOfANewPreview) {
  struct Case {
    bool loaded, needs_password, damaged;
    int repair;
    const char* error;
    std::vector<std::string> lines;
    const char* damage = "";  ///< what the loader found wrong with tables that read
  };
  const std::string found = "Found archive: a.zel";
  const Case cases[] = {
      {false, true, false, 0, "the archive is encrypted: it needs a password",
       {found, "The archive is encrypted: enter its password and press Unlock."}},
      {false, true, false, 0, "wrong password", {found, "Error: wrong password"}},
      {false, false, true, kRepairPossible, "checksum mismatch",
       {found, "Error: checksum mismatch", "The archive has a recovery record: press Repair to rebuild it"}},
      {false, false, true, kRepairImpossible, "checksum mismatch",
       {found, "Error: checksum mismatch",
        "Error: the archive is corrupt and cannot be repaired (no recovery record)"}},
      {true, false, false, 0, "", {found, "Reading archive structure: 2 files, 1 folder", "Ready for extraction."}},
      {true, false, true, kRepairPossible, "",
       {found, "Reading archive structure: 2 files, 1 folder",
        "The archive's start is damaged: its tables were read from the copy at its end",
        "The archive has a recovery record: press Repair to rebuild it"},
       "The archive's start is damaged: its tables were read from the copy at its end"},
      {true, false, true, kRepairImpossible, "",
       {found, "Reading archive structure: 2 files, 1 folder", "The archive is cut short: its end is missing",
        "Error: the archive is corrupt and cannot be repaired (no recovery record)"},
       "The archive is cut short: its end is missing"},
  };
  {
    auto one = LoadedPreview("/a.zel", {FileEntry("y", 2)});
    one->file_count = 1;
    EXPECT_EQ(PreviewLogLines(one.get())[1], "Reading archive structure: 1 file, 0 folders");
  }
  for (const Case& c : cases) {
    auto preview = LoadedPreview("/a.zel", {FileEntry("d/x", 1), FileEntry("y", 2)});
    preview->loaded = c.loaded, preview->needs_password = c.needs_password, preview->damaged = c.damaged;
    preview->repair_state = c.repair, preview->error = c.error, preview->damage = c.damage;
    preview->file_count = 2, preview->folder_count = 1;
    EXPECT_EQ(PreviewLogLines(preview.get()), c.lines) << c.error;
  }
  EXPECT_TRUE(PreviewLogLines(nullptr).empty());
}

TEST(ExtractScreen, TreeBoxMessages) {
  bool error = true;
  EXPECT_EQ(TreeBoxMessage(nullptr, false, "", &error), "Choose an archive to see what is in it.");
  EXPECT_FALSE(error);
  EXPECT_EQ(TreeBoxMessage(nullptr, true, "", &error), "Reading archive...");
  EXPECT_EQ(TreeBoxMessage(nullptr, false, "/a.zel", &error), "Reading archive...");
  ArchivePreview preview;
  preview.error = "Cannot read /a.zel";
  EXPECT_EQ(TreeBoxMessage(&preview, false, "/a.zel", &error), "Cannot read /a.zel");
  EXPECT_TRUE(error);
  preview.damaged = true;
  preview.repair_state = kRepairPossible;
  EXPECT_EQ(TreeBoxMessage(&preview, false, "/a.zel", &error),
            "The archive is damaged: Cannot read /a.zel\n\nIt has a recovery record: press Repair to rebuild it.");
  preview.repair_state = kRepairImpossible;
  EXPECT_EQ(TreeBoxMessage(&preview, false, "/a.zel", &error),
            "The archive is damaged: Cannot read /a.zel\n\nIt cannot be repaired: it was made without a recovery record.");
}

TEST(ExtractScreen, MessagesWrapAtBlanksAndLineBreaks) {
  auto width = [](const std::string& text) { return 10.0f * static_cast<float>(text.size()); };
  EXPECT_EQ(WrapWords("one two three four", 90, width), (std::vector<std::string>{"one two", "three", "four"}));
  EXPECT_EQ(WrapWords("a\n\nb", 90, width), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(WrapWords("unbreakablewordthatistoolong x", 90, width),
            (std::vector<std::string>{"unbreakablewordthatistoolong", "x"}));
  EXPECT_EQ(WrapWords("spaced   out  ", 200, width), (std::vector<std::string>{"spaced out"}));
}

TEST(ExtractScreen, TheReplaceQuestion) {
  EXPECT_EQ(ExistingFilesQuestion(1, "photos"), "1 file is already in \xE2\x80\x9Cphotos\xE2\x80\x9D. Replace it?");
  EXPECT_EQ(ExistingFilesQuestion(3, "photos"), "3 files are already in \xE2\x80\x9Cphotos\xE2\x80\x9D. Replace them?");
}

// "Found archive: x" was logged as soon as a file was chosen, then
// followed by "Cannot read x" or "not a Korvane ZEL archive".  It is said
// only once the preview has found an archive at the path.
TEST(ExtractScreen, OnlyAnArchiveThatIsThereIsFound) {
  TempFolder dir;
  dir.Write("text.zel", "no archive at all");
  std::filesystem::create_directories(dir.path() / "folder.zel");
  const std::string archive = (dir / "real.zel").string();
  gui::test::MakeArchive({gui::test::MakeFiles(dir, "in", 2, 100)}, archive);
  struct Case {
    std::string name;
    bool found;
  };
  const Case cases[] = {{"real.zel", true}, {"text.zel", false}, {"nonexistent.zel", false}, {"folder.zel", false}};
  for (const Case& c : cases) {
    ZelApp app;
    app.load_preview((dir / c.name).string(), "");
    while (app.preview_loading.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::vector<std::string> lines = PreviewLogLines(app.CurrentPreview().get());
    ASSERT_FALSE(lines.empty()) << c.name;
    EXPECT_EQ(lines[0] == "Found archive: " + c.name, c.found) << lines[0];
    for (size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i].find("Found archive"), std::string::npos) << lines[i];
  }
}

// Unlocking an archive reads its preview again: no second find in the log.
TEST(ExtractScreen, AnArchiveIsFoundOncePerSelection) {
  const std::string archive = "/nowhere/locked.zel";
  auto locked = std::make_shared<ArchivePreview>();
  locked->path = archive;
  locked->kind_text = kKindOwnArchive;
  locked->encrypted = locked->needs_password = true;
  locked->error = "the archive is encrypted: it needs a password";
  const auto unlocked = LoadedPreview(archive, {FileEntry("a.txt", 1)});
  std::snprintf(ExtractState().archive, kPathBytes, "%s", archive.c_str());
  ExtractState().previewed_path = archive;
  ExtractState().found_path.clear();
  ExtractState().preview_unfolded = true;
  {
    std::lock_guard<std::mutex> lock(App().log_mutex);
    App().log_lines.clear();
  }
  test::HeadlessImGui gui(ImVec2(900, 830));
  for (const auto& shown : {locked, std::shared_ptr<ArchivePreview>(), unlocked}) {
    {
      std::lock_guard<std::mutex> lock(App().preview_mutex);
      App().preview = shown;
    }
    gui.Frame([] { DrawDecompress(ImVec2(0, 0), 900, 830); });
  }
  int found = 0;
  for (const std::string& line : App().LogSnapshot()) found += line.find("Found archive: locked.zel") != std::string::npos;
  EXPECT_EQ(found, 1);
  EXPECT_NE(App().LogSnapshot().back().find("Ready for extraction."), std::string::npos);
  {
    std::lock_guard<std::mutex> lock(App().preview_mutex);
    App().preview.reset();
  }
  ExtractState().last_preview.reset();
  EXPECT_EQ(test::HeadlessImGui::FailedChecks(), 0);
}

// A file type too long for its two lines shows whole in a tooltip over it.
TEST(ExtractScreen, ACutFileTypeShowsWholeInATooltip) {
  const std::string archive = "/nowhere/odd.tar";
  auto preview = LoadedPreview(archive, {FileEntry("a.txt", 1)});
  preview->kind_text = "POSIX pax interchange format, gzip, uuencode, and then a Quokka";
  std::snprintf(ExtractState().archive, kPathBytes, "%s", archive.c_str());
  ExtractState().previewed_path = archive;
  ExtractState().preview_unfolded = true;
  {
    std::lock_guard<std::mutex> lock(App().preview_mutex);
    App().preview = preview;
  }
  test::HeadlessImGui gui(ImVec2(900, 830));
  auto screen = [] { DrawDecompress(ImVec2(0, 0), 900, 830); };
  // "Q" is only in the part cut off, drawn by the tooltip alone.
  auto whole = [&gui] { return gui.DrewGlyph(Fonts().regular, 14.5f, 'Q', ColText); };
  gui.Frame(screen);
  EXPECT_FALSE(whole());
  gui.MouseTo(ImVec2(720, 380));  // over the file type in the statistics
  gui.Frame(screen);
  gui.Frame(screen);
  EXPECT_TRUE(whole());
  {
    std::lock_guard<std::mutex> lock(App().preview_mutex);
    App().preview.reset();
  }
  ExtractState().last_preview.reset();
  EXPECT_EQ(test::HeadlessImGui::FailedChecks(), 0);
}

// "Unknown: it…not be read": the statistics' file type was cut in the
// middle of a word, with nothing to show the rest.  It breaks at blanks;
// only what is left over is cut, after a word, and said whole in a tooltip.
TEST(ExtractScreen, TheFileTypeBreaksAtWords) {
  auto width = [](const std::string& text) {  // "…" is one character
    std::string one = text;
    for (size_t at; (at = one.find("\xE2\x80\xA6")) != std::string::npos;) one.replace(at, 3, ".");
    return 10.0f * static_cast<float>(one.size());
  };
  struct Case {
    const char* text;
    float width;
    std::vector<std::string> lines;
    bool cut;
  };
  const Case cases[] = {
      {"Unknown: it cannot be read", 200, {"Unknown: it cannot", "be read"}, false},
      {"Korvane ZEL Archive", 200, {"Korvane ZEL Archive"}, false},
      {"POSIX pax interchange format, gzip and then more", 190, {"POSIX pax", "interchange\xE2\x80\xA6"}, true},
      {"Unbreakablewordtoolong", 100, {"Unbr\xE2\x80\xA6olong"}, true},
  };
  for (const Case& c : cases) {
    const FittedText fitted = FitAtWords(c.text, c.width, 2, width);
    EXPECT_EQ(fitted.lines, c.lines) << c.text;
    EXPECT_EQ(fitted.cut, c.cut) << c.text;
  }
}

TEST(ExtractScreen, OpeningAnArchiveFillsTheScreen) {
  TempFolder dir;
  const std::string archive = dir.path().string() + "/missing.zel";
  std::strcpy(ExtractState().password, "secret");
  ExtractState().destination_follows = false;
  ExtractState().preview_unfolded = false;
  OpenDecompressScreen(archive);
  WaitForPreview();
  EXPECT_STREQ(ExtractState().archive, archive.c_str());
  EXPECT_STREQ(ExtractState().destination, (dir.path().string() + "/").c_str());
  EXPECT_EQ(ExtractState().previewed_path, archive);
  EXPECT_EQ(ExtractState().password[0], 0);  // a new archive forgets the old password
  EXPECT_TRUE(ExtractState().destination_follows);
  EXPECT_TRUE(ExtractState().preview_unfolded);
  EXPECT_EQ(CurrentScreen(), kScreenExtract);
  int w = 0, h = 0;
  ASSERT_TRUE(TakeResizeRequest(&w, &h));
  EXPECT_EQ(w, 900);
  EXPECT_EQ(h, 830);
  for (const std::string& line : App().LogSnapshot()) {
    EXPECT_EQ(line.find("Found archive"), std::string::npos) << "no such file: " << line;
  }

  std::strcpy(ExtractState().password, "typed");
  SelectArchive(archive);  // the same archive keeps its password
  WaitForPreview();
  EXPECT_STREQ(ExtractState().password, "typed");
}

// Shows the extract screen with a preview of `entries` loaded for archive
// and `destination` typed, and clicks its Decompress button.
void ClickDecompress(const std::string& archive, const std::vector<Entry>& entries, const std::string& destination) {
  auto preview = LoadedPreview(archive, entries);
  {
    std::lock_guard<std::mutex> lock(App().preview_mutex);
    App().preview = preview;
  }
  std::snprintf(ExtractState().archive, kPathBytes, "%s", archive.c_str());
  std::snprintf(ExtractState().destination, kPathBytes, "%s", destination.c_str());
  ExtractState().previewed_path = archive;
  ExtractState().destination_follows = false;
  Question() = QuestionBox{};

  test::HeadlessImGui gui(ImVec2(900, 830));
  auto screen = [] { DrawDecompress(ImVec2(0, 0), 900, 830); };
  gui.Frame(screen);
  gui.MouseTo(ImVec2(790, 786));  // the Decompress button
  gui.Frame(screen);
  gui.MouseButton(true);
  gui.Frame(screen);
  gui.MouseButton(false);
  gui.Frame(screen);
}

// Drops the preview ClickDecompress loaded; no ImGui check failed.
void ForgetPreview() {
  {
    std::lock_guard<std::mutex> lock(App().preview_mutex);
    App().preview.reset();
  }
  ExtractState().last_preview.reset();
  EXPECT_EQ(test::HeadlessImGui::FailedChecks(), 0);
}

TEST(ExtractScreen, DecompressAsksBeforeReplacingFiles) {
  TempFolder dir;
  dir.Write("out/photos/a.jpg", "old");
  dir.Write("out/photos/b.jpg", "old");
  const std::string archive = dir.path().string() + "/photos.zel";
  ClickDecompress(archive, {FileEntry("photos/a.jpg", 1), FileEntry("photos/b.jpg", 1), FileEntry("photos/c.jpg", 1)},
                  dir.path().string() + "/out");
  EXPECT_TRUE(Question().open_request);
  EXPECT_EQ(Question().text, "2 files are already in \xE2\x80\x9Cout\xE2\x80\x9D. Replace them?");
  AnswerQuestion(false);
  EXPECT_FALSE(App().busy.load());  // no job started
  ForgetPreview();
}

// Decompress into a location that is a file started a job that failed
// naming the archive's folder.  The screen names the location as typed,
// and starts nothing; the ring shows the refusal, not the last job's
// success.
TEST(ExtractScreen, DecompressIntoAFileNamesItAndStartsNothing) {
  TempFolder dir;
  dir.Write("notes.txt", "mine");
  const std::string archive = dir.path().string() + "/photos.zel";
  const std::string destination = dir.path().string() + "/notes.txt";
  App().finished.store(true);  // the last job's green ring
  App().result.store(true);
  ClickDecompress(archive, {FileEntry("photos/a.jpg", 1)}, destination);
  EXPECT_FALSE(Question().open_request);
  EXPECT_FALSE(App().busy.load());
  const ProgressView ring = ProgressOf(SnapshotOf(App()));
  EXPECT_EQ(ring.colour, ColError);
  EXPECT_EQ(ring.text, "Error");
  const std::vector<std::string> log = App().LogSnapshot();
  ASSERT_FALSE(log.empty());
  for (const std::string& line : log) EXPECT_EQ(line.find("Extracting"), std::string::npos) << "no job started";
  EXPECT_EQ(log.back().substr(11), "Error: cannot extract into " + destination + ": it is a file, not a folder");
  ForgetPreview();
}

// An empty location extracted into the program's working folder and said
// "Into .", and a relative one was taken from there too.  Decompress now
// waits for a location; a relative one is below the archive's folder, and
// the place is named whole.
TEST(ExtractScreen, TheLocationIsNeededAndARelativeOneIsBelowTheArchive) {
  TempFolder dir;
  const std::string input = test::MakeFiles(dir, "photos", 2, 100);
  const std::string archive = dir.path().string() + "/photos.zel";
  test::MakeArchive({input}, archive);
  // The program's working folder is elsewhere.
  std::filesystem::create_directories(dir / "elsewhere");
  const std::filesystem::path was = std::filesystem::current_path();
  std::filesystem::current_path(dir / "elsewhere");
  ResetJobDisplay(App());
  ClickDecompress(archive, {FileEntry("photos/file0.txt", 100), FileEntry("photos/file1.txt", 100)}, "");
  EXPECT_EQ(App().job_kind.load(), kJobNone) << "no job started";
  if (App().worker.joinable()) test::WaitForJob(App());
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere/photos"));
  ForgetPreview();

  ClickDecompress(archive, {FileEntry("photos/file0.txt", 100), FileEntry("photos/file1.txt", 100)}, "out");
  test::WaitForJob(App());
  EXPECT_TRUE(App().result.load());
  EXPECT_EQ(test::ReadText(dir / "out/photos/file1.txt").size(), 100u);
  EXPECT_TRUE(test::Logged(App(), "Into " + dir.path().string() + "/out"));
  std::filesystem::current_path(was);
  ForgetPreview();
}

}  // namespace
}  // namespace kzel::gui
