// The built-in browser: its listing (hidden names, links, filters, folder
// mode, order), Up and typed folders, size texts, where a request starts,
// and how a request ends (accept, the replace question, cancel).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gui/dialogs/builtin_browser.hpp"
#include "gui/dialogs/question_box.hpp"
#include "headless_imgui.hpp"
#include "io/io_test_folder.hpp"

namespace kzel::gui {
namespace {

using kzel::test::TempFolder;

// Folders get a trailing slash, so comparing one list of strings checks names, kinds and order
// together.
std::vector<std::string> Names(const std::vector<BrowserEntry>& entries) {
  std::vector<std::string> names;
  for (const BrowserEntry& entry : entries) names.push_back(entry.name + (entry.is_folder ? "/" : ""));
  return names;
}

// docs/ Zeta/ .hidden/ .dot ARCHIVE.ZEL zel b.kzel notes.txt, a link to a
// folder and a link to nothing.
std::string MakeTree(const TempFolder& dir) {
  std::filesystem::create_directories(dir / "docs");
  std::filesystem::create_directories(dir / "Zeta");
  std::filesystem::create_directories(dir / ".hidden");
  dir.Write(".dot", "x");
  dir.Write("ARCHIVE.ZEL", "x");
  dir.Write("zel", "x");
  dir.Write("b.kzel", "x");
  // Exactly 1500 bytes, so that the listing test can check the reported size.
  dir.Write("notes.txt", std::string(1500, 'n'));
  // The link points to a real folder, so the listings below expect it among the folders, as
  // "to_docs/".
  std::filesystem::create_directory_symlink(dir / "docs", dir / "to_docs");
  // "gone" is never created, which makes this link dangle: the listing must drop it and
  // TypedFolder must refuse it.
  std::filesystem::create_symlink(dir / "gone", dir / "dangling");
  return dir.path().string();
}

// Order ignores case: "Zeta/" comes after "docs/" and "to_docs/", where plain byte order would put
// the capital first. Patterns filter files alone, so the three folders stay under "*.zel;*.kzel"
// while "notes.txt" and the dotless "zel" drop out.
TEST(BrowserListing, HidesDotNamesAndDanglingLinksAndPutsFoldersFirst) {
  TempFolder dir;
  const std::string folder = MakeTree(dir);
  struct Case {
    int mode;
    const char* patterns;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {kDialogOpenFile, "*.*", {"docs/", "to_docs/", "Zeta/", "ARCHIVE.ZEL", "b.kzel", "notes.txt", "zel"}},
      {kDialogSaveFile, "*.zel;*.kzel", {"docs/", "to_docs/", "Zeta/", "ARCHIVE.ZEL", "b.kzel"}},
      {kDialogFolder, "*.*", {"docs/", "to_docs/", "Zeta/"}},
      {7, "*", {"docs/", "to_docs/", "Zeta/"}},  // any other mode chooses a folder
  };
  for (const Case& c : cases) EXPECT_EQ(Names(ListFolder(folder, c.mode, c.patterns)), c.names) << c.patterns;
  const std::vector<BrowserEntry> all = ListFolder(folder, kDialogOpenFile, "*");
  // Three folders take indexes 0 to 2, then ARCHIVE.ZEL is 3 and b.kzel is 4, which puts notes.txt
  // at 5.
  EXPECT_EQ(all[5].name, "notes.txt");
  EXPECT_EQ(all[5].size, 1500u);
  // A folder that cannot be listed gives an empty list, not an error.
  EXPECT_TRUE(ListFolder(folder + "/missing", kDialogOpenFile, "*").empty());
}

TEST(BrowserListing, PatternsMatchNameEndingsIgnoringCase) {
  struct Case {
    const char* name;
    const char* patterns;
    bool match;
  };
  // The dot belongs to the ending, so a file named just "zel" fails "*.zel". "*.*" accepts even a
  // name without a dot, as "*" does. A pattern without a star does not match as an ending, and an
  // empty pattern text matches nothing.
  const Case cases[] = {
      {"ARCHIVE.ZEL", "*.zel;*.kzel", true}, {"zel", "*.zel;*.kzel", false}, {"a.kzel", "*.zel;*.kzel", true},
      {"x", "*", true},                      {"x", "*.*", true},            {"x.zel", "zel", false},
      {"x.zel", "", false},                  {"x.tar.gz", "*.gz", true},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchesPatterns(c.name, c.patterns), c.match) << c.name << " " << c.patterns;
}

TEST(BrowserNavigation, UpAndTypedFolders) {
  struct Case {
    const char* folder;
    const char* above;
  };
  // The root is its own parent and an empty path leads to the root, so going up repeatedly ends at
  // "/" and never at an empty path.
  const Case cases[] = {{"/", "/"}, {"/home", "/"}, {"/home/user", "/home"}, {"", "/"}, {"/a/b/c", "/a/b"}};
  for (const Case& c : cases) EXPECT_EQ(FolderAbove(c.folder), c.above) << c.folder;

  TempFolder dir;
  MakeTree(dir);
  const std::string root = dir.path().string();
  // A marker value: it shows whether TypedFolder wrote to its output.
  std::string folder = "unchanged";
  EXPECT_TRUE(TypedFolder(root + "///", &folder));
  EXPECT_EQ(folder, root);
  // The slash trimming seen above must stop at the root, or "/" would become an empty path.
  EXPECT_TRUE(TypedFolder("/", &folder));
  EXPECT_EQ(folder, "/");
  // Set again because the accepted folders overwrote it. A refused path, here a plain file and a
  // dangling link, must leave the caller's folder as it was.
  folder = "unchanged";
  EXPECT_FALSE(TypedFolder(root + "/notes.txt", &folder));
  EXPECT_FALSE(TypedFolder(root + "/dangling", &folder));
  EXPECT_EQ(folder, "unchanged");
}

TEST(BrowserNavigation, SizeTexts) {
  struct Case {
    uint64_t bytes;
    const char* text;
  };
  // Units step at powers of 1024: 1023 still shows as bytes and 1024 becomes 1.0 KB. KB and MB
  // carry one decimal, GB two; 5368709120 is 5 * 1073741824, hence 5.00 GB.
  const Case cases[] = {{0, "0 B"},           {1023, "1023 B"},      {1024, "1.0 KB"},
                        {1048576, "1.0 MB"},  {1073741824, "1.00 GB"}, {5368709120, "5.00 GB"}};
  for (const Case& c : cases) EXPECT_EQ(BrowserSizeText(c.bytes), c.text);
}

TEST(BrowserNavigation, StartsAtTheLastFolderWhileItExists) {
  TempFolder dir;
  const std::string last = dir.path().string();
  // The fallback order is the last folder if it exists, then the second argument, then "/" when
  // that argument is null or empty.
  EXPECT_EQ(BrowserStartFolder(last, "/home/u"), last);
  EXPECT_EQ(BrowserStartFolder(last + "/deleted", "/home/u"), "/home/u");
  EXPECT_EQ(BrowserStartFolder(last + "/deleted", nullptr), "/");
  EXPECT_EQ(BrowserStartFolder("", ""), "/");
}

TEST(BrowserRequest, TitlesFiltersAndAReplacedRequest) {
  int first_calls = 0;
  // This request is still open when the next one replaces it; the count checked at the end shows
  // that its callback is dropped without being called. An empty filter list is turned into a
  // single "*.*" filter.
  OpenBuiltinBrowser(kDialogOpenFile, {}, nullptr, nullptr, [&](const std::string&) { ++first_calls; });
  EXPECT_EQ(Browser().title, "Open");
  ASSERT_EQ(Browser().filters.size(), 1u);
  EXPECT_STREQ(Browser().filters[0].patterns, "*.*");
  // An empty title falls back to the mode's default just as a null one does.
  OpenBuiltinBrowser(kDialogSaveFile, SaveArchiveFilters(), "", "zel", [](const std::string&) {});
  EXPECT_EQ(Browser().title, "Save as");
  EXPECT_EQ(Browser().default_extension, "zel");
  OpenBuiltinBrowser(kDialogFolder, {}, "Select the folder", nullptr, [](const std::string&) {});
  EXPECT_EQ(Browser().title, "Select the folder");
  // An unknown mode gets the folder title, in line with the listing, which treats such modes as
  // choosing a folder.
  OpenBuiltinBrowser(9, {}, nullptr, nullptr, [](const std::string&) {});
  EXPECT_EQ(Browser().title, "Choose a folder");
  EXPECT_EQ(first_calls, 0);
  CancelBrowser();
}

TEST(BrowserRequest, AcceptWinsOverCancelInTheSameFrame) {
  struct Case {
    bool accept_asked, allowed, cancel_asked;
    BrowserDecision decision;
  };
  // Accept wins only when it is allowed. Asked for but not allowed, it gives way to a cancel in
  // the same frame, and without a cancel the browser stays open.
  const Case cases[] = {{true, true, true, kBrowserAccept},    {true, false, true, kBrowserCancel},
                        {true, false, false, kBrowserKeepOpen}, {false, true, true, kBrowserCancel},
                        {false, false, false, kBrowserKeepOpen}};
  for (const Case& c : cases) EXPECT_EQ(DecideBrowser(c.accept_asked, c.allowed, c.cancel_asked), c.decision);
}

TEST(BrowserRequest, SavingOverAFileAsksFirst) {
  TempFolder dir;
  dir.Write("backup.zel", "old");
  const std::string folder = dir.path().string();
  std::vector<std::string> delivered;
  // No is answered first, then yes. The check for an empty list inside the loop therefore proves
  // two things: nothing is delivered before the answer, and the earlier No delivered nothing.
  for (const bool yes : {false, true}) {
    OpenBuiltinBrowser(kDialogSaveFile, SaveArchiveFilters(), nullptr, "zel",
                       [&](const std::string& path) { delivered.push_back(path); });
    Browser().folder = folder;
    ListBrowserFolder();
    // Typed without an ending: the default extension completes it to backup.zel, the file that
    // exists, which is what brings up the question.
    std::snprintf(Browser().name_text, sizeof Browser().name_text, "backup");
    ASSERT_TRUE(BrowserAcceptAllowed(Browser()));
    AcceptBrowser();
    EXPECT_TRUE(delivered.empty());
    EXPECT_EQ(Question().text, "backup.zel already exists. Replace it?");
    AnswerQuestion(yes);
    // The question is shared state and no frame is drawn in this test, so its open flag is cleared
    // by hand before the next round.
    Question().open_request = false;
  }
  EXPECT_EQ(delivered, std::vector<std::string>{folder + "/backup.zel"});
  EXPECT_EQ(LastBrowserFolder(), folder);

  // A new name, or one that is a folder, is delivered at once.
  std::filesystem::create_directories(dir / "old.zel");
  // "fresh" gains the extension, while "old.zel" already has it and must not become "old.zel.zel".
  for (const char* name : {"fresh", "old.zel"}) {
    OpenBuiltinBrowser(kDialogSaveFile, SaveArchiveFilters(), nullptr, "zel",
                       [&](const std::string& path) { delivered.push_back(path); });
    Browser().folder = folder;
    std::snprintf(Browser().name_text, sizeof Browser().name_text, "%s", name);
    AcceptBrowser();
  }
  // One path from the confirmed replacement plus these two; a question asked for either name would
  // have held its path back.
  EXPECT_EQ(delivered.size(), 3u);
  EXPECT_EQ(delivered[1], folder + "/fresh.zel");
  EXPECT_EQ(delivered[2], folder + "/old.zel");
}

TEST(BrowserRequest, OpenAndFolderResults) {
  TempFolder dir;
  const std::string folder = MakeTree(dir);
  OpenBuiltinBrowser(kDialogOpenFile, {}, nullptr, nullptr, [](const std::string&) {});
  Browser().folder = folder;
  ListBrowserFolder();
  EXPECT_FALSE(BrowserAcceptAllowed(Browser()));  // nothing selected
  Browser().selected = 0;                          // a folder
  EXPECT_FALSE(BrowserAcceptAllowed(Browser()));
  // The first file after the three folders.
  Browser().selected = 3;
  EXPECT_TRUE(BrowserAcceptAllowed(Browser()));
  EXPECT_EQ(BrowserResult(Browser()), folder + "/ARCHIVE.ZEL");

  OpenBuiltinBrowser(kDialogFolder, {}, nullptr, nullptr, [](const std::string&) {});
  Browser().folder = folder;
  ListBrowserFolder();
  // Folder mode needs no selection: the folder being shown is then the result, and a selected
  // entry is joined to it.
  EXPECT_TRUE(BrowserAcceptAllowed(Browser()));
  EXPECT_EQ(BrowserResult(Browser()), folder);
  Browser().selected = 2;
  EXPECT_EQ(BrowserResult(Browser()), folder + "/Zeta");
  CancelBrowser();
}

TEST(BrowserRequest, EscapeCancelsWithoutCallingBack) {
  TempFolder dir;
  const std::string folder = MakeTree(dir);
  // The request takes its starting folder from here, so this must be set before the browser opens.
  LastBrowserFolder() = folder;
  test::HeadlessImGui gui;
  int calls = 0;
  OpenBuiltinBrowser(kDialogOpenFile, OpenArchiveFilters(), nullptr, nullptr, [&](const std::string&) { ++calls; });
  EXPECT_EQ(Browser().folder, folder);
  gui.Frame(DrawBrowser);
  EXPECT_EQ(Names(Browser().entries), (std::vector<std::string>{"docs/", "to_docs/", "Zeta/", "ARCHIVE.ZEL", "b.kzel"}));
  EXPECT_STREQ(Browser().path_text, folder.c_str());
  // Moved away from the browsed folder so that a cancel which recorded that folder would show in
  // the last check.
  LastBrowserFolder() = "/elsewhere";
  // The key is held for one frame and released for the next, so the browser sees a whole key
  // press.
  gui.Key(ImGuiKey_Escape, true);
  gui.Frame(DrawBrowser);
  gui.Key(ImGuiKey_Escape, false);
  gui.Frame(DrawBrowser);
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(Browser().callback);
  EXPECT_EQ(LastBrowserFolder(), "/elsewhere");
  EXPECT_EQ(test::HeadlessImGui::FailedChecks(), 0);
}

}  // namespace
}  // namespace kzel::gui
