// \file
// \brief How a screen asks the user for a path: the desktop's own file
// dialog through SDL, or the built-in browser when KZEL_GUI_DIALOG is
// exactly "builtin" or the desktop shows none.  Every entry point returns at
// once; the chosen path reaches the callback later, on the GUI thread, at
// most once; a cancelled dialog calls nothing.  GUI thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kzel::gui {

// 0 open an existing file, 1 save a file, anything else choose a folder.
enum FileDialogKind : int { kDialogOpenFile = 0, kDialogSaveFile = 1, kDialogFolder = 2 };

// One row of a filter list: the name shown and patterns separated by ";".
struct FileFilter {
  const char* name;
  const char* patterns;
};
using FileFilters = std::vector<FileFilter>;
using PathCallback = std::function<void(const std::string&)>;

const FileFilters& SaveArchiveFilters();
const FileFilters& CompressInputFilters();
const FileFilters& OpenArchiveFilters();

void OpenFileDialog(const FileFilters& filters, PathCallback callback);
void SaveFileDialog(const FileFilters& filters, const char* default_extension, PathCallback callback);
void OpenFolderDialog(const char* title, PathCallback callback);
void ShowFileDialog(int kind, const FileFilters& filters, const char* title, const char* default_extension,
                    PathCallback callback);

// True when the environment value (null when unset) sends every dialog to
// the built-in browser.
bool BuiltinDialogForced(const char* env_value);
// A pattern list as SDL takes it: "*.zel;*.kzel" -> "zel;kzel", "*.*" and
// "*" -> "*", other pieces unchanged, empty pieces dropped.
std::string SdlPatternList(const std::string& patterns);

}  // namespace kzel::gui
