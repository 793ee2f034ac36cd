// \file
// \brief The state the screens of the normal window keep between frames:
// which screen shows, the About request, and the fields of the compress
// and extract screens.  GUI thread only; static storage.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace kzel::gui {

class ZelApp;
struct ArchivePreview;
struct PreviewNode;

constexpr size_t kPathBytes = 2048;
constexpr size_t kPasswordBytes = 256;

enum ScreenId : int { kScreenHome = 0, kScreenCompress = 1, kScreenExtract = 2 };
// The screen the normal window shows; any other value shows none.
int& CurrentScreen();
// Set by the title bar's help button; the About box takes it.
bool& AboutRequested();

struct CompressScreenState {
  char input[kPathBytes] = {};   ///< the input path, or a summary of several inputs
  char output[kPathBytes] = {};  ///< the archive to write
  std::vector<std::string> several_inputs;  ///< from the command line; compressed instead of input
  int tier = 1;                              ///< 0 fast .. 3 supermax
  bool password_on = false;
  char password[kPasswordBytes] = {};
  char password_again[kPasswordBytes] = {};
  int recovery_choice = 0;  ///< index into the recovery choices
  bool options_open = false;
};
CompressScreenState& CompressState();

// One visible row of the archive tree.
struct PreviewRow {
  PreviewNode* node;
  int depth;
};

struct ExtractScreenState {
  char archive[kPathBytes] = {};
  char destination[kPathBytes] = {};
  char password[kPasswordBytes] = {};  ///< unlocks an encrypted archive
  std::string previewed_path;          ///< the archive SelectArchive last ran for
  std::string auto_destination_path;   ///< the archive the destination was last filled from
  std::string password_row_path;       ///< the archive the password row was last shown for
  std::string found_path;              ///< the archive whose "Found archive" line the log holds
  bool destination_follows = true;     ///< until the user types or picks a destination
  bool preview_unfolded = true;
  bool tree_dirty = true;
  std::shared_ptr<ArchivePreview> last_preview;  ///< held so the rows' nodes stay valid
  uint64_t archive_size = 0;
  std::string modified_text;
  std::vector<PreviewRow> rows;
};
ExtractScreenState& ExtractState();

// Copies a path into a field when it fits (at most size - 1 bytes);
// otherwise the field is left as it was and false returned: a cut path
// would name another file.
bool CopyPathText(char* field, size_t size, const std::string& path);
template <size_t N>
bool CopyPathText(char (&field)[N], const std::string& path) {
  return CopyPathText(field, N, path);
}
// Wipes the password fields of both screens (never merely cleared).
void WipeScreenPasswords();

// A screen asks for a window size (see RequestWindowSize).
void RequestScreenSize(int width, int height);
// The window's size as it will be once the screens' last request has been
// applied: rules that grow the window build on that, not on a size about to
// change (the window reports a new size a few frames after it is asked).
void IntendedWindowSize(int* width, int* height);

// The job display back to nothing: the last job's outcome, the counters and
// the log.
void ResetJobDisplay(ZelApp& app);
// A job refused before it began, shown as one that failed at once: the
// display reset, then "Error: " + message, and the ring in the colour of
// a failure rather than the last job's.
void ShowRefusedJob(ZelApp& app, const std::string& message);
// The header's Home button: forgets the passwords typed on the screens and
// returns to the home screen at its size.
void LeaveToHome();

}  // namespace kzel::gui
