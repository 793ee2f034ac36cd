// \file
// \brief The desktop's file dialog through SDL, and the fall-back to the
// built-in browser: see file_dialogs.hpp.
//
// A request lives on the heap from ShowFileDialog until its answer has been
// handled on the GUI thread.  SDL calls DialogDone once per shown dialog, on
// a thread of its choosing (or before it returns, when it cannot show one);
// DialogDone only copies the answer and posts it to the GUI thread, where
// the open-dialog count, the callback and the screens' buffers live.
#include "gui/dialogs/file_dialogs.hpp"

#include <SDL3/SDL.h>

#include <cstdlib>
#include <memory>

#include "gui/dialogs/builtin_browser.hpp"
#include "gui/platform/gui_queue.hpp"
#include "gui/window/window_services.hpp"

namespace kzel::gui {
namespace {

struct FileDialogRequest {
  int kind = kDialogOpenFile;
  FileFilters filters;
  std::string title;
  std::string default_extension;
  PathCallback callback;
  std::vector<std::string> patterns;         ///< SDL's form of each filter's patterns
  std::vector<SDL_DialogFileFilter> sdl_filters;  ///< point into filters and patterns
};

// GUI thread: the user chose a path (empty: cancelled).
void Deliver(FileDialogRequest& request, const std::string& path) {
  --OpenDialogCount();
  if (path.empty()) return;
  request.callback(request.kind == kDialogSaveFile ? AddDefaultExtension(path, request.default_extension) : path);
}

// GUI thread: the desktop could not show a dialog.
void FallBack(FileDialogRequest& request, const std::string& error) {
  --OpenDialogCount();
  SDL_Log("No file dialog from the desktop (%s): using the built-in one", error.c_str());
  OpenBuiltinBrowser(request.kind, request.filters, request.title.c_str(), request.default_extension.c_str(),
                     std::move(request.callback));
}

// SDL's thread: the request is freed with the posted task, once it has run.
void SDLCALL DialogDone(void* userdata, const char* const* files, int /*filter*/) {
  std::shared_ptr<FileDialogRequest> request(static_cast<FileDialogRequest*>(userdata));
  if (files) {
    std::string path = files[0] ? files[0] : "";
    PostToGuiThread([request, path] { Deliver(*request, path); });
  } else {
    std::string error = SDL_GetError();
    PostToGuiThread([request, error] { FallBack(*request, error); });
  }
}

SDL_FileDialogType SdlDialogType(int kind) {
  switch (kind) {
    case kDialogOpenFile: return SDL_FILEDIALOG_OPENFILE;
    case kDialogSaveFile: return SDL_FILEDIALOG_SAVEFILE;
    default: return SDL_FILEDIALOG_OPENFOLDER;
  }
}

}  // namespace

const FileFilters& SaveArchiveFilters() {
  static const FileFilters filters = {{"Korvane ZEL Archives", "*.zel"}, {"All Files", "*.*"}};
  return filters;
}

const FileFilters& CompressInputFilters() {
  static const FileFilters filters = {{"All Files", "*.*"}, {"Korvane ZEL Archives", "*.zel;*.kzel"}};
  return filters;
}

const FileFilters& OpenArchiveFilters() {
  static const FileFilters filters = {
      {"All Supported Types",
       "*.zel;*.kzel;*.zip;*.jar;*.nupkg;*.7z;*.rar;*.tar;*.tgz;*.tbz2;*.txz;*.tzst;*.gz;*.bz2;*.xz;*.lzma;*.zst;"
       "*.lz;*.lz4;*.Z;*.cab;*.iso"},
      {"Korvane ZEL Archives", "*.zel;*.kzel"},
      {"All Files", "*.*"}};
  return filters;
}

void OpenFileDialog(const FileFilters& filters, PathCallback callback) {
  ShowFileDialog(kDialogOpenFile, filters, nullptr, nullptr, std::move(callback));
}

void SaveFileDialog(const FileFilters& filters, const char* default_extension, PathCallback callback) {
  ShowFileDialog(kDialogSaveFile, filters, nullptr, default_extension, std::move(callback));
}

void OpenFolderDialog(const char* title, PathCallback callback) {
  ShowFileDialog(kDialogFolder, {}, title, nullptr, std::move(callback));
}

bool BuiltinDialogForced(const char* env_value) {
  return env_value != nullptr && std::string(env_value) == "builtin";
}

std::string SdlPatternList(const std::string& patterns) {
  std::string out;
  size_t start = 0;
  while (start <= patterns.size()) {
    size_t end = patterns.find(';', start);
    if (end == std::string::npos) end = patterns.size();
    std::string piece = patterns.substr(start, end - start);
    if (piece == "*.*" || piece == "*") {
      piece = "*";
    } else if (piece.rfind("*.", 0) == 0) {
      piece.erase(0, 2);
    }
    if (!piece.empty()) out += (out.empty() ? "" : ";") + piece;
    start = end + 1;
  }
  return out;
}

void ShowFileDialog(int kind, const FileFilters& filters, const char* title, const char* default_extension,
                    PathCallback callback) {
  if (BuiltinDialogForced(std::getenv("KZEL_GUI_DIALOG"))) {
    OpenBuiltinBrowser(kind, filters, title, default_extension, std::move(callback));
    return;
  }
  auto request = std::make_unique<FileDialogRequest>();
  request->kind = kind;
  request->filters = filters;
  request->title = title ? title : "";
  request->default_extension = default_extension ? default_extension : "";
  request->callback = std::move(callback);
  for (const FileFilter& filter : filters) request->patterns.push_back(SdlPatternList(filter.patterns));
  for (size_t i = 0; i < filters.size(); ++i)
    request->sdl_filters.push_back({filters[i].name, request->patterns[i].c_str()});

  const SDL_PropertiesID props = SDL_CreateProperties();
  const bool folder = kind != kDialogOpenFile && kind != kDialogSaveFile;
  if (!request->sdl_filters.empty() && !folder) {
    SDL_SetPointerProperty(props, SDL_PROP_FILE_DIALOG_FILTERS_POINTER, request->sdl_filters.data());
    SDL_SetNumberProperty(props, SDL_PROP_FILE_DIALOG_NFILTERS_NUMBER,
                          static_cast<Sint64>(request->sdl_filters.size()));
  }
  SDL_SetPointerProperty(props, SDL_PROP_FILE_DIALOG_WINDOW_POINTER, MainWindow());
  if (!request->title.empty()) SDL_SetStringProperty(props, SDL_PROP_FILE_DIALOG_TITLE_STRING, request->title.c_str());
  ++OpenDialogCount();
  SDL_ShowFileDialogWithProperties(SdlDialogType(kind), DialogDone, request.release(), props);
  SDL_DestroyProperties(props);
}

}  // namespace kzel::gui
