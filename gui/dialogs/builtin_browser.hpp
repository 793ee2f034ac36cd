// \file
// \brief The program's own file dialog: a modal popup inside the window
// that opens a file, saves a file or chooses a folder, for when the desktop
// has no dialog to offer (or KZEL_GUI_DIALOG is "builtin").  There is one
// browser; a new request replaces an open one, dropping its callback.  It
// lists only what stat can examine, so a dangling link is neither listed
// nor entered, and it hides names that begin with ".".  GUI thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gui/dialogs/file_dialogs.hpp"

namespace kzel::gui {

struct BrowserEntry {
  std::string name;
  bool is_folder = false;  ///< after following links
  uint64_t size = 0;
};

constexpr size_t kBrowserPathBytes = 2048;
constexpr size_t kBrowserNameBytes = 512;

struct BrowserState {
  bool open_request = false;
  int mode = kDialogOpenFile;  ///< a FileDialogKind
  std::string title;
  std::string default_extension;  ///< without the dot; empty for none
  FileFilters filters;            ///< never empty once a request is set up
  int filter_index = 0;
  PathCallback callback;
  std::string folder;  ///< the folder shown
  std::vector<BrowserEntry> entries;
  bool needs_listing = true;
  int selected = -1;
  char path_text[kBrowserPathBytes] = {};
  char name_text[kBrowserNameBytes] = {};  ///< the name typed in save mode
};
BrowserState& Browser();
// The folder of the last accepted request; for this run only.
std::string& LastBrowserFolder();
// Draws the browser when it is open; once per frame.
void DrawBrowser();

void OpenBuiltinBrowser(int mode, const FileFilters& filters, const char* title, const char* default_extension,
                        PathCallback callback);
// Reads the browser's folder into its entries.
void ListBrowserFolder();
// Accepts the request with the state's current choice (the replace
// question first when a save would overwrite a file), or cancels it.
void AcceptBrowser();
void CancelBrowser();
// What a frame's clicks and keys do: an allowed acceptance wins over a
// cancel asked for in the same frame.
enum BrowserDecision : int { kBrowserKeepOpen = 0, kBrowserAccept = 1, kBrowserCancel = 2 };
BrowserDecision DecideBrowser(bool accept_asked, bool accept_allowed, bool cancel_asked);
// May the request be accepted now?  The path it would deliver.
bool BrowserAcceptAllowed(const BrowserState& state);
std::string BrowserResult(const BrowserState& state);

// The path functions the file dialogs share.
std::string BaseName(const std::string& path);
std::string JoinFolder(const std::string& folder, const std::string& name);
std::string BrowserJoin(const std::string& name);
std::string AddDefaultExtension(const std::string& path, const std::string& extension);

// The listing of folder: entries stat can examine, no names beginning with
// ".", folders always, files (never in folder mode) when they match the
// patterns; folders first, then by name ignoring case.
std::vector<BrowserEntry> ListFolder(const std::string& folder, int mode, const char* patterns);
bool MatchesPatterns(const std::string& name, const char* patterns);
// The folder Up leads to.
std::string FolderAbove(const std::string& folder);
// A typed folder without its trailing "/"s (a lone "/" stays); false when
// the text names no folder.
bool TypedFolder(const std::string& text, std::string* folder);
// Where a request starts: the last folder while it still is one, else HOME
// when set and not empty, else "/".
std::string BrowserStartFolder(const std::string& last_folder, const char* home);
// "1023 B", "1.0 KB", "1.0 MB", "1.00 GB".
std::string BrowserSizeText(uint64_t bytes);

}  // namespace kzel::gui
